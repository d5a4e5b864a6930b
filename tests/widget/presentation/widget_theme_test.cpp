#include "widget/presentation/widget_theme.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vornic::presentation {

namespace {

color::Color rgba(std::uint32_t value) {
  return {((value >> 24) & 0xFF) / 255.0, ((value >> 16) & 0xFF) / 255.0,
          ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

TEST(EventColor, ReadsOrRefusesEachForm) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> expected; // 0xRRGGBBAA; nothing means the accent
  };
  const Case cases[] = {
      {" #3B82F6\n", 0x3B82F6FF},
      {"#abc", 0xAABBCCFF},
      {"abc", 0xAABBCCFF},
      {"#aabbccff", 0xAABBCCFF},
      {"#12345678", 0x12345678},
      {"#3b82F6", 0x3B82F6FF},
      // Unicode white space and line breaks at both ends: ideographic space, NBSP, U+2028, CR LF.
      {"\u3000\u00A0#3B82F6\u2028\r\n", 0x3B82F6FF},
      {"\t#abc\u0085", 0xAABBCCFF},
      // The standard unsigned reading: one '+' counts as a character, '-' only before zeros.
      {"+12345", 0x012345FF},
      {"#+1234567", 0x01234567},
      {"-0000000", 0x00000000},
      {"-00000", std::nullopt},
      {"-0000001", std::nullopt},
      {"+ab", std::nullopt},
      {"++123456", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"   ", std::nullopt},
      {"#abcd", std::nullopt},
      {"#abcde", std::nullopt},
      {"#abcdef0", std::nullopt},
      {"#abcdef0123", std::nullopt}, // ten digits are not cut to eight
      {"##abc", std::nullopt},
      {"#GGHHII", std::nullopt},
      {"#12 456", std::nullopt},
      {"0x1234", std::nullopt},
      // Non-ASCII characters count as one each and never read as digits: a combining accent, full
      // width digits, an emoji, an inner CR LF.
      {"#ab\u0301c", std::nullopt},
      {"#e\u0301e\u0301e\u0301", std::nullopt},
      {"#\uFF11\uFF12\uFF13", std::nullopt},
      {"#\U0001F534\U0001F534\U0001F534", std::nullopt},
      {"#a\r\nb", std::nullopt},
      {std::string("#ab\0", 4), std::nullopt},
      {"\xFF#abc", std::nullopt}, // malformed UTF-8 is not white space
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::optional<color::Color> color = VornicWidgetTheme::colorFromEventHex(c.text);
    if (c.expected) {
      ASSERT_TRUE(color.has_value());
      EXPECT_EQ(*color, rgba(*c.expected));
      EXPECT_EQ(VornicWidgetTheme::eventColor(c.text), color::DynamicColor(*color));
    } else {
      EXPECT_FALSE(color.has_value());
      EXPECT_EQ(VornicWidgetTheme::eventColor(c.text), VornicWidgetTheme::accent);
    }
  }
}

TEST(Theme, ResolvesForTheAppearanceDrawnIn) {
  const color::Color darkBackground = rgba(0x191919FF);
  const color::Color white = rgba(0xFFFFFFFF);
  EXPECT_EQ(VornicWidgetTheme::background.resolve(color::Appearance::dark), darkBackground);
  EXPECT_EQ(VornicWidgetTheme::background.resolve(color::Appearance::light), white);
  EXPECT_EQ(VornicWidgetTheme::background.resolve(color::Appearance::unspecified), white);
  EXPECT_EQ(VornicWidgetTheme::foreground.resolve(color::Appearance::light), rgba(0x2D2B36FF));
  EXPECT_EQ(VornicWidgetTheme::foreground.resolve(color::Appearance::dark), rgba(0xD3D3D3FF));
  EXPECT_EQ(VornicWidgetTheme::foregroundMuted.resolve(color::Appearance::light), rgba(0x939391FF));
  EXPECT_EQ(VornicWidgetTheme::foregroundMuted.resolve(color::Appearance::dark), rgba(0x888888FF));
  EXPECT_EQ(VornicWidgetTheme::accent.resolve(color::Appearance::light), rgba(0x0094E3FF));
  EXPECT_EQ(VornicWidgetTheme::accent.resolve(color::Appearance::dark), rgba(0x2383E2FF));

  const color::Color red{0.937, 0.267, 0.267, 1.0};
  for (color::Appearance appearance :
       {color::Appearance::light, color::Appearance::dark, color::Appearance::unspecified}) {
    EXPECT_EQ(VornicWidgetTheme::now.resolve(appearance), red);
  }
}

} // namespace

} // namespace vornic::presentation
