// Memo4's text taken piece by piece from a file's bytes: whole lines only until the end of
// the file, line breaks of every kind, and the same text however the file is cut.
#include "app/memolines.h"

#include <QTest>

#include <string>

class MemoLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void nextPiece_data();
    void nextPiece();
    void piecesJoinToTheWholeText();
};

void MemoLinesTest::nextPiece_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("endOfFile");
    QTest::addColumn<bool>("afterPiece");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("used");

    QTest::newRow("no line break yet") << QByteArray("abc") << false << false << QString() << 0;
    QTest::newRow("up to the last LF")
        << QByteArray("a\nb\nc") << false << false << QStringLiteral("a\nb") << 4;
    QTest::newRow("CR LF pairs") << QByteArray("a\r\nb\r\nc") << false << false
                                 << QStringLiteral("a\nb") << 6;
    QTest::newRow("a CR at the cut waits for its LF")
        << QByteArray("a\nb\r") << false << false << QStringLiteral("a") << 2;
    QTest::newRow("lone CRs before the last LF")
        << QByteArray("a\rb\rc\nd") << false << false << QStringLiteral("a\nb\nc") << 6;
    QTest::newRow("an empty line") << QByteArray("\n") << false << false << QString() << 1;
    QTest::newRow("after a piece")
        << QByteArray("b\nc") << false << true << QStringLiteral("\nb") << 2;
    QTest::newRow("UTF-8 kept whole")
        << QByteArray("\xC3\xB1\n\xE6\x97") << false << false << QString::fromUtf8("\xC3\xB1") << 3;
    QTest::newRow("end: the rest")
        << QByteArray("abc") << true << false << QStringLiteral("abc") << 3;
    QTest::newRow("end: a final break adds no line")
        << QByteArray("a\r\n") << true << false << QStringLiteral("a") << 3;
    QTest::newRow("end: a final lone CR")
        << QByteArray("a\r") << true << false << QStringLiteral("a") << 2;
    QTest::newRow("end: two final breaks")
        << QByteArray("a\n\n") << true << false << QStringLiteral("a\n") << 3;
    QTest::newRow("end: after a piece")
        << QByteArray("c") << true << true << QStringLiteral("\nc") << 1;
    QTest::newRow("end: nothing left after a piece")
        << QByteArray() << true << true << QString() << 0;
    QTest::newRow("end: empty file") << QByteArray() << true << false << QString() << 0;
}

void MemoLinesTest::nextPiece()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, endOfFile);
    QFETCH(bool, afterPiece);
    QFETCH(QString, text);
    QFETCH(int, used);
    const MemoPiece piece =
        NextMemoPiece(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                      endOfFile, afterPiece);
    QCOMPARE(piece.text, text);
    QCOMPARE(piece.used, static_cast<std::size_t>(used));
}

void MemoLinesTest::piecesJoinToTheWholeText()
{
    // Every kind of line break, an empty line, UTF-8 and a final CR LF.
    const std::string file = "one\r\ntwo\nthree\r\rfive \xC3\xB1\n\r\nlast\r\n";
    const QString whole = NextMemoPiece(file, true, false).text;
    QCOMPARE(whole, QString::fromUtf8("one\ntwo\nthree\n\nfive \xC3\xB1\n\nlast"));
    // The file read in chunks of every size, as the window reads it.
    for (std::size_t chunk = 1; chunk <= file.size(); ++chunk) {
        std::string bytes;
        QString joined;
        bool afterPiece = false;
        for (std::size_t at = 0; at < file.size(); at += chunk) {
            bytes += file.substr(at, chunk);
            const MemoPiece piece = NextMemoPiece(bytes, false, afterPiece);
            if (piece.used == 0) continue;
            joined += piece.text;
            afterPiece = true;
            bytes.erase(0, piece.used);
        }
        joined += NextMemoPiece(bytes, true, afterPiece).text;
        QVERIFY2(joined == whole, qPrintable(QStringLiteral("chunks of %1 bytes").arg(chunk)));
    }
}

QTEST_GUILESS_MAIN(MemoLinesTest)
#include "memolines_test.moc"
