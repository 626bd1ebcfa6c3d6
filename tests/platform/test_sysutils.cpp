#include "platform/rtl/SysUtils.h"
#include "tests/harness/IntModel.h"

#include <gtest/gtest.h>

#include <QStringView>

#include <climits>
#include <optional>
#include <random>
#include <string_view>

using namespace std::string_view_literals;

namespace {

QString qs(std::u16string_view text) {
    return QStringView(text).toString();
}

// The message StrToInt's error carries, or nothing if it accepted the text.
std::optional<QString> rejectionMessage(const QString& text) {
    try {
        StrToInt(text);
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message().toStdString(), std::string(e.what()));
        return e.message();
    }
    return std::nullopt;
}

QString expectedMessage(const QString& shown) {
    return QStringLiteral("'%1' は正しい整数値ではありません").arg(shown);
}

TEST(StrToInt, AcceptsEveryForm) {
    const struct {
        std::u16string_view text;
        int value;
    } cases[] = {
        {u"0", 0},
        {u"123456", 123456},
        {u"   42", 42},
        {u"+7", 7},
        {u"-7", -7},
        {u"-0", 0},
        {u"  -000012", -12},
        {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN},
        {u"+0000000000002147483647", INT_MAX},
        {u"-0000000000002147483648", INT_MIN},
        {u"$ff", 255},
        {u"xFF", 255},
        {u"X1a", 26},
        {u"0x10", 16},
        {u"0X7fffffff", INT_MAX},
        {u"0x80000000", INT_MIN},
        {u"$FFFFFFFF", -1},
        {u"$0000000000FFFFFFFF", -1},
        {u"x000000000", 0},
        {u"  $12345678", 0x12345678},
    };
    for (const auto& c : cases) {
        const QString text = qs(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(StrToInt(text), c.value);
        EXPECT_EQ(qm7test::modelStrToInt(text), c.value);
    }
}

TEST(StrToInt, RejectsAndNamesTheText) {
    // clang-format off
    const std::u16string_view cases[] = {
        u"", u" ", u"+", u"-", u"$", u"x", u"X", u"0x", u"0X",  // nothing, a sign or prefix alone
        u"12 ", u"1 2", u"- 1", u"$ ff",                        // a space after the start
        u"+-1", u"$-1", u"+$10", u"-0x10", u"00x10",            // signs and prefixes mixed up
        u"12a456", u"0x1g", u"1.0", u"1e3",                     // other characters
        u"2147483648", u"-2147483649", u"0002147483648", u"99999999999999999999",
        u"$100000000", u"0x000123456789",                       // nine significant hex digits
        u"１２３", u"1２", u"＋1", u"－1", u"＄ff", u"ｘ10", u"$ＦＦ", u"　1",  // full-width
        u"\u00A01", u"😀"};
    // clang-format on
    for (const std::u16string_view c : cases) {
        const QString text = qs(c);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(rejectionMessage(text), expectedMessage(text));
        EXPECT_EQ(qm7test::modelStrToInt(text), std::nullopt);
    }
}

TEST(StrToInt, MessageShowsControlsVisiblyAndStaysShort) {
    const struct {
        std::u16string_view text;
        std::u16string_view shown;
    } cases[] = {
        {u"1\0002"sv, uR"(1\x002)"},  // a NUL between the digits
        {u"12\x00"sv, uR"(12\x00)"}, {u"\t12", uR"(\x0912)"},     {u"12\r\n", uR"(12\x0D\x0A)"},
        {u"1\x7F", uR"(1\x7F)"},     {u"1\xD800", uR"(1\uD800)"}, {u"\\12", uR"(\12)"},
    };
    for (const auto& c : cases) {
        const QString text = qs(c.text);
        SCOPED_TRACE(qs(c.shown).toStdString());
        EXPECT_EQ(rejectionMessage(text), expectedMessage(qs(c.shown)));
        EXPECT_EQ(qm7test::modelStrToInt(text), std::nullopt);
    }

    const QString tooLong = QString(100'000, u'1') + u'a';
    EXPECT_EQ(rejectionMessage(tooLong), expectedMessage(QString(64, u'1') + u'…'));
    // A pair at the cut stays whole.
    const QString emojis = qs(u"😀").repeated(70);
    EXPECT_EQ(rejectionMessage(emojis), expectedMessage(qs(u"😀").repeated(64) + u'…'));
}

// Half free strings of the alphabet, half number-shaped texts with an occasional stray character,
// so that both verdicts are common.
QString generatedText(std::mt19937& rng) {
    static constexpr std::u16string_view alphabet =
        u" +-$xX0123456789abcdefABCDEFg０９＋ｘ\t\U0001F600\x00"sv;
    static constexpr std::u16string_view leads[] = {u"",  u"+", u"-",  u"$",
                                                    u"x", u"X", u"0x", u"0X"};
    auto pick = [&rng](std::u16string_view from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    auto upTo = [&rng](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };

    QString text;
    if (upTo(1) == 0) {
        for (int n = upTo(12); n > 0; --n)
            text += pick(alphabet);
        return text;
    }
    text = QString(upTo(2), u' ');
    const std::u16string_view lead = leads[upTo(7)];
    text += QStringView(lead);
    const std::u16string_view digits =
        lead.find_first_of(u"$xX") != lead.npos ? u"0123456789abcdefABCDEF"sv : u"0123456789"sv;
    text += QString(upTo(2), u'0');
    for (int n = upTo(10); n > 0; --n)
        text += pick(digits);
    if (upTo(3) == 0 && !text.isEmpty())
        text[upTo(int(text.size()) - 1)] = pick(alphabet);
    return text;
}

TEST(StrToInt, AgreesWithModelOnGeneratedTexts) {
    std::mt19937 rng(20240607);
    int accepted = 0;
    for (int i = 0; i < 200'000; ++i) {
        const QString text = generatedText(rng);
        std::optional<int> actual;
        try {
            actual = StrToInt(text);
            ++accepted;
        } catch (const EConvertError&) {
        }
        ASSERT_EQ(actual, qm7test::modelStrToInt(text)) << text.toStdString();
    }
    EXPECT_GT(accepted, 40'000);
}

TEST(IntToStr, DecimalWithoutLeadingZeros) {
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {-7, "-7"},
                 {123456, "123456"},
                 {INT_MAX, "2147483647"},
                 {INT_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        EXPECT_EQ(IntToStr(c.value), QLatin1String(c.text));
        EXPECT_EQ(StrToInt(IntToStr(c.value)), c.value);
    }
}

TEST(ShiftJisLength, CountsLikeTheJapaneseCodePage) {
    const struct {
        std::u16string_view text;
        int length;
    } cases[] = {
        {u"", 0},
        {u"AZ09 $-", 7},
        {u"１２３４５", 10},  // five full-width digits are too long for a six-character entry
        {u"１２３", 6},
        {u"あいう漢字", 10},
        {u"ｱｲｳﾞ", 4},  // half-width katakana
        {u"①≒", 4},
        {u"€", 1},         // not in the code page: would become "?"
        {u"😀", 1},         // one character although two code units
        {u"1\xD800ｱ", 3},  // a broken surrogate is unmappable
        {u"A１ｱ€😀\x00"sv, 7},
    };
    for (const auto& c : cases) {
        const QString text = qs(c.text);
        EXPECT_EQ(ShiftJisLength(text), c.length) << text.toStdString();
    }
}

// JIS X 0208 forms that input methods on Linux produce: the window's code page turns each into
// its own two-byte character, so each counts two like the code page's form beside it.
TEST(ShiftJisLength, CountsTheJisFormsTheCodePageMapsByBestFit) {
    const struct {
        char16_t jis;
        char16_t codePage;
    } pairs[] = {
        {u'\u301C', u'\uFF5E'},  // 〜 and ～
        {u'\u2016', u'\u2225'},  // ‖ and ∥
        {u'\u2212', u'\uFF0D'},  // − and －
        {u'\u2014', u'\u2015'},  // — and ―
        {u'\u00A2', u'\uFFE0'},  // ¢ and ￠
        {u'\u00A3', u'\uFFE1'},  // £ and ￡
        {u'\u00AC', u'\uFFE2'},  // ¬ and ￢
    };
    for (const auto& p : pairs) {
        const QString jis(QChar{p.jis}), codePage(QChar{p.codePage});
        EXPECT_EQ(ShiftJisLength(codePage), 2) << codePage.toStdString();
        EXPECT_EQ(ShiftJisLength(jis), 2) << jis.toStdString();
        EXPECT_EQ(ShiftJisLength("1" + jis + "2"), 4) << jis.toStdString();
    }
    // Their one-byte neighbours stay one: best fit turns ¥ into "\" and ‾ into "~".
    EXPECT_EQ(ShiftJisLength(qs(u"\u00A5\u203E")), 2);
}

TEST(FromShiftJis, DecodesWhatTheUnitSends) {
    EXPECT_EQ(FromShiftJis("OK"), u"OK");
    EXPECT_EQ(FromShiftJis("\x82\xa0\x83\x41\xb1"), u"あアｱ");
    EXPECT_EQ(FromShiftJis(QByteArray("N\0G", 3)), QStringView(u"N\x00G"sv));

    // Bytes outside the code page must not take the readable ones around them along.
    const QString broken = FromShiftJis("A\x80\xa0\xfdZ");
    EXPECT_TRUE(broken.startsWith(u'A') && broken.endsWith(u'Z')) << broken.toStdString();
    EXPECT_TRUE(FromShiftJis("A\x82").startsWith(u'A'));
}

}  // namespace
