// MemoFill on its own: a text put in piece by piece ends as one setPlainText of the whole
// would, the box is read-only only while it fills, and a fill can be undone or stopped.
#include "app/memofill.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace {

// Waits until `fill` has put in its last piece; false after a minute.
bool waitUntilFinished(MemoFill& fill, int& finishedCalls)
{
    return QTest::qWaitFor([&] { return !fill.active(); }, 60000) && finishedCalls == 1;
}

}  // namespace

class MemoFillTest : public QObject
{
    Q_OBJECT

private slots:
    void piecesEndAsTheWholeText_data();
    void piecesEndAsTheWholeText();
    void restorePreviousAndStop();
};

void MemoFillTest::piecesEndAsTheWholeText_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("one piece") << QStringList{QStringLiteral("a\nb\tc")};
    QTest::newRow("a line break at a cut")
        << QStringList{QStringLiteral("a\n"), QStringLiteral("\nb")};
    QTest::newRow("a line cut in two")
        << QStringList{QStringLiteral("ab"), QStringLiteral("cd\ne")};
    QTest::newRow("empty pieces") << QStringList{QString(), QStringLiteral("x"), QString()};
    QTest::newRow("nothing") << QStringList();
    QString lines;
    for (int i = 0; i < 20000; ++i) lines += QStringLiteral("line %1 \u00F1\n").arg(i);
    // Longer than one slice, so that the fill takes several steps.
    QTest::newRow("many slices") << QStringList{lines.left(70000), lines.mid(70000)};
}

void MemoFillTest::piecesEndAsTheWholeText()
{
    QFETCH(QStringList, pieces);
    QPlainTextEdit memo;
    memo.setPlainText(QStringLiteral("earlier text"));
    MemoFill fill(memo);
    int finishedCalls = 0;
    fill.finished = [&finishedCalls] { ++finishedCalls; };

    fill.start();
    QVERIFY(fill.active());
    QVERIFY(memo.isReadOnly());
    for (const QString& piece : pieces) fill.append(piece);
    fill.close();
    QVERIFY(waitUntilFinished(fill, finishedCalls));

    QPlainTextEdit expected;
    expected.setPlainText(pieces.join(QString()));
    QCOMPARE(memo.toPlainText(), expected.toPlainText());
    QCOMPARE(memo.blockCount(), expected.blockCount());
    QVERIFY(!memo.isReadOnly());
}

void MemoFillTest::restorePreviousAndStop()
{
    QPlainTextEdit memo;
    memo.setPlainText(QStringLiteral("earlier text"));
    MemoFill fill(memo);
    int finishedCalls = 0;
    fill.finished = [&finishedCalls] { ++finishedCalls; };

    // A fill that keeps the earlier text can be undone.
    fill.start(true);
    fill.append(QStringLiteral("part of a file"));
    fill.restorePrevious();
    QVERIFY(!fill.active());
    QCOMPARE(memo.toPlainText(), QStringLiteral("earlier text"));
    QVERIFY(!memo.isReadOnly());

    // Without it, what was put in stays.
    fill.start();
    fill.append(QStringLiteral("part"));
    QVERIFY(QTest::qWaitFor([&] { return memo.toPlainText() == QLatin1String("part"); }));
    fill.restorePrevious();
    QCOMPARE(memo.toPlainText(), QStringLiteral("part"));

    // A stopped fill leaves an empty, editable box and never finishes.
    fill.start(true);
    fill.append(QStringLiteral("half"));
    fill.stop();
    QVERIFY(!fill.active());
    QCOMPARE(memo.toPlainText(), QString());
    QVERIFY(!memo.isReadOnly());
    QTest::qWait(50);
    QCOMPARE(finishedCalls, 0);
}

QTEST_MAIN(MemoFillTest)
#include "memofill_test.moc"
