// Renders a small agenda-like card in light and dark to /tmp (or the folder given), to look at.

#include "platform/views/json.h"
#include "platform/views/layout.h"
#include "platform/views/pango_text.h"
#include "platform/views/render.h"
#include "platform/views/view.h"

#include <cstdio>
#include <string>

namespace vornic::views {

namespace {

// Each pair follows the order of the card's background below, white first and near-black second.
// Swapping the two would cost the text its contrast.
constexpr auto foreground = color::DynamicColor::rgb(0x2D2B36, 0xD3D3D3);
constexpr auto muted = color::DynamicColor::rgb(0x939391, 0x888888);
constexpr auto accent = color::DynamicColor::rgb(0x0094E3, 0x2383E2);
// A plain colour with a single value, so it is the same in both appearances. The components are
// fractions of 1, not bytes: 0.937 is about 239 of 255.
constexpr color::Color now{0.937, 0.267, 0.267, 1};

// Builds one event: a title over a detail line, with a coloured bar at the leading edge. The flags
// change only the look, so rows keep the same height whatever their state.
View row(const std::string &title, const Text &detail, color::Color stripe, bool declined,
         bool unanswered, double scale) {
  // An unanswered event gets just the outline of the bar, and an answered one a solid bar.
  View bar = unanswered ? RoundedRectangle(2, CornerStyle::continuous).strokeBorder(stripe, 1)
                        : RoundedRectangle(2, CornerStyle::continuous).fill(stripe);
  Text titleText = Text(title).font(14 * scale).foregroundColor(foreground);
  if (declined) {
    titleText = titleText.strikethrough(true, muted);
  }
  // The order of the modifiers matters. The padding opens 10 units at the leading edge and the
  // overlay then puts the 3.5-wide bar in it, leaving 6.5 before the text. Opacity comes after the
  // overlay, so a declined row fades together with its bar. The fixed height follows the text
  // scale: 36 at 1.0 and 57.6 at 1.6.
  return VStack(HorizontalAlignment::leading, 1,
                {titleText.lineLimit(1), detail.font(12.5 * scale).lineLimit(1)})
      .frame({.maxWidth = infinity, .alignment = Alignment::leading})
      .padding(Edges::leading, 10)
      .overlay(bar.frame(3.5), Alignment::leading)
      .opacity(declined ? 0.55 : 1)
      .frame(std::nullopt, 36 * scale)
      .link("vornicemail://event/" + title);
}

View card(double scale) {
  // The scale is captured by value, so the closure does not depend on this call's parameter still
  // existing. The proxy supplies the size that the outer frame fills, and clipping cuts whatever
  // does not fit.
  return GeometryReader([scale](const GeometryProxy &proxy) {
           auto dot = Text("  ·  ").foregroundColor(muted);
           // The day column grows only up to a scale of 1.25, so it is 62 wide at 1.0 and 77.5 at
           // 1.6, which leaves more width for the events. The three rows show a plain, a declined
           // and an unanswered event. The spacer takes the height left over and pushes the Join
           // button to the bottom; the button keeps its font sizes and its height of 26 at both
           // scales.
           return VStack(
                      HorizontalAlignment::leading, 6,
                      {
                          HStack(VerticalAlignment::top, 8,
                                 {Text("Today")
                                      .font(14 * scale, FontWeight::semibold)
                                      .foregroundColor(foreground)
                                      .lineLimit(1)
                                      .frame(62 * std::min(scale, 1.25), std::nullopt,
                                             Alignment::leading),
                                  VStack(HorizontalAlignment::leading, 6,
                                         {row("Design review with the whole team and guests",
                                              Text("Now").foregroundColor(now) + dot +
                                                  Text("Zoom").foregroundColor(muted),
                                              color::Color::rgb(0x3B82F6), false, false, scale),
                                          row("Lunch", Text("12:30 – 13:30").foregroundColor(muted),
                                              color::Color::rgb(0x22C55E), true, false, scale),
                                          row("Dentist", Text("16:00").foregroundColor(muted),
                                              color::Color::rgb(0xF97316), false, true, scale)})}),
                          Text("Open Vornic to refresh your calendar, a long message that wraps "
                               "over more than three lines when the widget is narrow enough")
                              .font(13 * scale, FontWeight::medium)
                              .foregroundColor(muted)
                              .lineLimit(3)
                              .fixedSize(false, true),
                          Spacer(0),
                          HStack(VerticalAlignment::center, 5,
                                 {SystemImage("video.fill").font(10, FontWeight::semibold),
                                  Text("Join").font(12, FontWeight::semibold).lineLimit(1)})
                              .foregroundColor(accent)
                              .frame({.maxWidth = infinity})
                              .padding(Edges::vertical, 5)
                              .background(RoundedRectangle(8, CornerStyle::continuous)
                                              .strokeBorder(accent.opacity(0.45), 1))
                              .link("https://zoom.example/j/1")
                              .frame(std::nullopt, 26),
                      })
               .frame(proxy.size.width, proxy.size.height, Alignment::topLeading)
               .clipped();
         })
      .containerBackground(color::DynamicColor::rgb(0xFFFFFF, 0x191919))
      .widgetURL("vornicemail://calendar");
}

} // namespace

// Writes four pictures, two scales by two appearances, and stops with 1 at the first picture that
// cannot be written.
int renderCards(int argc, char **argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  PangoTextMeasurer measurer;
  for (double scale : {1.0, 1.6}) {
    // The layout is computed once per scale and used for both appearances, because the appearance
    // is passed only when drawing and when writing the JSON.
    Layout result = layout(card(scale), {329, 345}, measurer,
                           {.contentMargins = {16, 16, 16, 16}, .textScale = scale});
    for (auto appearance : {color::Appearance::light, color::Appearance::dark}) {
      // Gives, for example, /tmp/views-card-dark-1.6. The scale's name is chosen by comparing with
      // 1.0, so a third scale would need its own name here or it would overwrite the 1.6 files.
      std::string path = folder + "/views-card-" +
                         (appearance == color::Appearance::dark ? "dark" : "light") + "-" +
                         (scale == 1.0 ? "1.0" : "1.6");
      if (auto written = render(result, appearance, 2).writePng(path + ".png"); !written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 1;
      }
      // The JSON describes the same layout beside the picture. It is optional: if the file cannot
      // be opened, the run goes on.
      if (FILE *json = std::fopen((path + ".json").c_str(), "w")) {
        std::string text = layoutJson(result, appearance);
        std::fwrite(text.data(), 1, text.size(), json);
        std::fclose(json);
      }
      // Printed after the picture has been written, so each path listed is one that can be opened.
      std::printf("%s.png\n", path.c_str());
    }
  }
  return 0;
}

} // namespace vornic::views

// The entry point has to be in the global namespace, so it only forwards; the result becomes the
// exit status.
int main(int argc, char **argv) {
  return vornic::views::renderCards(argc, argv);
}
