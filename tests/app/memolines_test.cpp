// Memo4's lines of a file's bytes: line breaks of every kind, a byte-order mark, no line
// after a final break, and the text of a part of the lines as a text box would give it.
#include "app/memolines.h"

#include <QTest>

#include <string>

Q_DECLARE_METATYPE(TextPosition)

class MemoLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void linesOfBytes_data();
    void linesOfBytes();
    void textBetweenTwoPlaces_data();
    void textBetweenTwoPlaces();
    void plainTextAsATextBoxGivesIt();
    void aLargeTextGrownInPieces();
};

void MemoLinesTest::linesOfBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << QByteArray() << QStringList{QString()};
    QTest::newRow("only a byte-order mark") << QByteArray("\xEF\xBB\xBF") << QStringList{QString()};
    QTest::newRow("only a line break") << QByteArray("\r\n") << QStringList{QString()};
    QTest::newRow("one line, no break") << QByteArray("a") << QStringList{"a"};
    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("no final break") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("two final breaks") << QByteArray("a\n\n") << QStringList{"a", ""};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("mixed, as a device file") << QByteArray("[\r\n{\n\t\"a\": 1\n}\r\n]\r\n")
                                             << QStringList{"[", "{", "\t\"a\": 1", "}", "]"};
    QTest::newRow("byte-order mark and UTF-8")
        << QByteArray("\xEF\xBB\xBF\xC3\xB1\r\n\xF0\x9F\x98\x80")
        << QStringList{QString::fromUtf8("\xC3\xB1"), QString::fromUtf8("\xF0\x9F\x98\x80")};
    QTest::newRow("a byte-order mark later is kept")
        << QByteArray("a\n\xEF\xBB\xBF") << QStringList{"a", QString::fromUtf8("\xEF\xBB\xBF")};
}

void MemoLinesTest::linesOfBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    const FileLines file(bytes);
    QStringList shown;
    for (qsizetype i = 0; i < file.lineCount(); ++i) shown << file.line(i);
    QCOMPARE(shown, lines);
    QCOMPARE(file.text(), lines.join(u'\n'));
    QCOMPARE(file.end(), (TextPosition{lines.size() - 1, lines.back().size()}));
}

void MemoLinesTest::textBetweenTwoPlaces_data()
{
    QTest::addColumn<TextPosition>("from");
    QTest::addColumn<TextPosition>("to");
    QTest::addColumn<QString>("text");
    // Columns count UTF-16 units: the emoji on the second line takes two.
    QTest::newRow("within a line")
        << TextPosition{0, 1} << TextPosition{0, 3} << QStringLiteral("bc");
    QTest::newRow("across lines") << TextPosition{0, 2} << TextPosition{2, 1}
                                  << QString::fromUtf8("cd\n\xF0\x9F\x98\x80x\ny");
    QTest::newRow("a whole line and its break")
        << TextPosition{1, 0} << TextPosition{2, 0} << QString::fromUtf8("\xF0\x9F\x98\x80x\n");
    QTest::newRow("after a surrogate pair")
        << TextPosition{1, 2} << TextPosition{1, 3} << QStringLiteral("x");
    QTest::newRow("empty") << TextPosition{1, 1} << TextPosition{1, 1} << QString();
    QTest::newRow("backwards is empty") << TextPosition{2, 0} << TextPosition{1, 0} << QString();
}

void MemoLinesTest::textBetweenTwoPlaces()
{
    QFETCH(TextPosition, from);
    QFETCH(TextPosition, to);
    QFETCH(QString, text);
    const FileLines file(QByteArray("abcd\r\n\xF0\x9F\x98\x80x\ryz\n"));
    QCOMPARE(QString::fromUtf8(file.utf8(from, to)), text);
}

void MemoLinesTest::plainTextAsATextBoxGivesIt()
{
    // Bytes that are not UTF-8 become U+FFFD, as they do when decoded line by line; no-break
    // spaces become spaces, line and paragraph separators LFs.
    const FileLines file(
        QByteArray("a\xFF\r\nb\xC2\xA0"
                   "c\xE2\x80\xA8"
                   "d\n\xE2\x80\xA9"));
    const QByteArray all = file.utf8({0, 0}, file.end());
    QCOMPARE(QString::fromUtf8(all), QString::fromUtf8("a\xEF\xBF\xBD\nb\xC2\xA0"
                                                       "c\xE2\x80\xA8"
                                                       "d\n\xE2\x80\xA9"));
    QCOMPARE(PlainTextOf(all), QByteArray("a\xEF\xBF\xBD\nb c\nd\n\n"));
}

void MemoLinesTest::aLargeTextGrownInPieces()
{
    // Megabytes, as a device file is: the blocks are then mapped on their own, the text
    // moves each time it outgrows its block, and the line breaks are counted eight bytes at
    // a time. Every fourth line ends in a lone CR or LF, so that breaks fall at every place
    // of a word.
    constexpr int kLines = 300'000;
    FileText text(1000);
    const char* const breaks[] = {"\r\n", "\n", "\r\n", "\r"};
    for (int i = 0; i < kLines; ++i) {
        text.append("line " + std::to_string(i));
        text.append(breaks[i % 4]);
    }
    const FileLines file(std::move(text));
    QCOMPARE(file.lineCount(), kLines);
    for (const int i : {0, 1, 2, 3, 4, 123'457, kLines - 1}) {
        QCOMPARE(file.line(i), QStringLiteral("line %1").arg(i));
    }
    QCOMPARE(file.end(),
             (TextPosition{kLines - 1, QStringLiteral("line %1").arg(kLines - 1).size()}));
}

QTEST_APPLESS_MAIN(MemoLinesTest)
#include "memolines_test.moc"
