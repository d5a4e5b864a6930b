#include "host/preview.h"

#include "host/cairo_path.h"
#include "host/extension_process.h"
#include "host/host_log.h"
#include "host/host_timeline.h"
#include "platform/bundle/main_bundle.h"
#include "platform/cli/command_line.h"
#include "platform/clock/instant.h"
#include "platform/hostclient/widget_family.h"
#include "platform/process/process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <pango/pangocairo.h>
#include <string>
#include <string_view>
#include <thread>

namespace vornic::host {

namespace {

namespace fs = std::filesystem;

// The columns, in the family table's order; names and sizes (in points) come from the table.
constexpr const auto &families = hostclient::widgetFamilies;
constexpr std::array<const char *, 4> familyTitles = {"Small", "Medium", "Large", "Extra large"};
constexpr std::array<const char *, 2> appearances = {"light", "dark"};

// The sheet, in pixels (renders are drawn at one pixel per point).
constexpr double margin = 32;
constexpr double labelWidth = 170;
constexpr double headerHeight = 64;
constexpr double gap = 16;      // between widgets of a row
constexpr double groupGap = 48; // between the light and the dark group
constexpr double rowGap = 24;
constexpr double corner = 22; // desktop widgets have rounded corners
constexpr double rowHeight = 382;

constexpr clock::Duration renderTimeout = clock::seconds(20);

struct SurfaceDestroy {
  void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
struct CairoDestroy {
  void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription *d) const { pango_font_description_free(d); }
};

// A folder of our own for the renders, removed with everything in it.
class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "widget-host-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
    }
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      fs::remove_all(path_, ignored);
    }
  }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

// "Tue 5 Mar 09:05" in the host's time zone (seconds only when the entry has some).
std::string localTimeLabel(clock::MsInstant instant) {
  const auto seconds = static_cast<std::time_t>(std::floor(clock::instantOf(instant).seconds()));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) {
    return instantArgument(instant);
  }
  char weekday[16], month[16], time[16];
  std::strftime(weekday, sizeof weekday, "%a", &local);
  std::strftime(month, sizeof month, "%b", &local);
  std::strftime(time, sizeof time, local.tm_sec ? "%H:%M:%S" : "%H:%M", &local);
  return std::string(weekday) + " " + std::to_string(local.tm_mday) + " " + month + "  " + time;
}

struct Cell {
  std::size_t entry = 0;
  std::size_t family = 0;
  std::size_t appearance = 0;
  Surface image;       // the render, or nothing when it failed
  std::string failure; // why not
};

void renderCell(const fs::path &program, const std::string &snapshot, const fs::path &folder,
                const HostTimelineEntry &entry, Cell &cell) {
  const std::string family(families[cell.family].shortName);
  const fs::path base =
      folder / (std::to_string(cell.entry) + "-" + family + "-" + appearances[cell.appearance]);
  auto run = runExtension(program,
                          renderArguments({.family = families[cell.family].family,
                                           .now = entry.date,
                                           .appearance = appearances[cell.appearance],
                                           .out = base,
                                           .snapshot = snapshot,
                                           .pixelScale = 1}),
                          renderTimeout);
  if (!run) {
    cell.failure = run.error().message;
    return;
  }
  Surface image(cairo_image_surface_create_from_png((base.string() + ".png").c_str()));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    cell.failure = "its picture is not a readable PNG";
    return;
  }
  cell.image = std::move(image);
}

void drawText(cairo_t *cr, PangoContext *context, const std::string &text, double x, double y,
              double size, PangoWeight weight, double grey) {
  std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_layout_new(context));
  std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
      pango_font_description_from_string("Inter"));
  pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), weight);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
}

double groupWidth() {
  double width = gap * (families.size() - 1);
  for (const auto &family : families) {
    width += family.width;
  }
  return width;
}

double columnX(std::size_t family, std::size_t appearance) {
  double x = margin + labelWidth + static_cast<double>(appearance) * (groupWidth() + groupGap);
  for (std::size_t i = 0; i < family; ++i) {
    x += families[i].width + gap;
  }
  return x;
}

} // namespace

PreviewRect previewCellFrame(std::size_t entry, std::size_t family, std::size_t appearance) {
  family = std::min(family, families.size() - 1);
  const auto &f = families[family];
  return {columnX(family, appearance),
          margin + headerHeight + static_cast<double>(entry) * (rowHeight + rowGap), f.width,
          f.height};
}

PreviewRect previewSheetFrame(std::size_t rows) {
  return {0, 0, margin * 2 + labelWidth + groupWidth() * 2 + groupGap,
          margin * 2 + headerHeight + static_cast<double>(rows) * rowHeight +
              static_cast<double>(rows ? rows - 1 : 0) * rowGap};
}

namespace {

// Why the widget showed no snapshot: the last line it wrote itself ("agenda-widget: ..."), not a
// line of whatever else shares its standard error.
std::string widgetReason(std::string_view diagnostics) {
  std::string reason = "the widget program shows no snapshot for it";
  for (const auto line : process::saidLines(diagnostics)) {
    if (line.starts_with("agenda-widget: ")) {
      reason = line;
    }
  }
  return reason;
}

// Draws the sheet; a description of the failure when the PNG cannot be written.
std::optional<std::string> drawSheet(const fs::path &out, const HostTimeline &timeline,
                                     std::size_t rows, const std::vector<Cell> &cells) {
  const double width = previewSheetFrame(rows).width;
  const double height = previewSheetFrame(rows).height;
  Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                           static_cast<int>(height)));
  if (cairo_surface_status(sheet.get()) != CAIRO_STATUS_SUCCESS) {
    return std::string("cannot make a ") + std::to_string(static_cast<int>(width)) + " x " +
           std::to_string(static_cast<int>(height)) + " picture";
  }
  std::unique_ptr<cairo_t, CairoDestroy> owner(cairo_create(sheet.get()));
  cairo_t *cr = owner.get();
  std::unique_ptr<PangoContext, GObjectUnref> context(pango_cairo_create_context(cr));

  // A neutral grey between the light and the dark widget backgrounds, so both stand out.
  cairo_set_source_rgb(cr, 0.78, 0.79, 0.81);
  cairo_paint(cr);

  for (std::size_t a = 0; a < appearances.size(); ++a) {
    drawText(cr, context.get(), a == 0 ? "Light" : "Dark", columnX(0, a), margin, 20,
             PANGO_WEIGHT_BOLD, 0.1);
    for (std::size_t f = 0; f < families.size(); ++f) {
      drawText(cr, context.get(), familyTitles[f], columnX(f, a), margin + 32, 14,
               PANGO_WEIGHT_MEDIUM, 0.3);
    }
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const double y = margin + headerHeight + static_cast<double>(row) * (rowHeight + rowGap);
    drawText(cr, context.get(), localTimeLabel(timeline.entries[row].date), margin, y, 16,
             PANGO_WEIGHT_SEMIBOLD, 0.1);
    drawText(cr, context.get(), timeline.entries[row].hasSnapshot ? "snapshot" : "no snapshot",
             margin, y + 24, 13, PANGO_WEIGHT_NORMAL, 0.35);
  }
  for (const Cell &cell : cells) {
    const auto [x, y, cellWidth, cellHeight] =
        previewCellFrame(cell.entry, cell.family, cell.appearance);
    cairo_save(cr);
    appendRoundedRectPath(cr, x, y, cellWidth, cellHeight, corner);
    if (cell.image) {
      cairo_clip(cr);
      cairo_set_source_surface(cr, cell.image.get(), x, y);
      cairo_paint(cr);
    } else {
      // A failed render: an outlined gap with the reason, rather than no sheet at all.
      cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
      cairo_set_line_width(cr, 2);
      cairo_stroke(cr);
      drawText(cr, context.get(), "render failed: " + cell.failure, x + 12, y + 12, 12,
               PANGO_WEIGHT_NORMAL, 0.1);
    }
    cairo_restore(cr);
  }
  owner.reset();
  const cairo_status_t status = cairo_surface_write_to_png(sheet.get(), out.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return "cannot write '" + out.string() + "': " + cairo_status_to_string(status);
  }
  return std::nullopt;
}

int preview(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
            const clock::Clock &clock) {
  const cli::Options options(arguments, 1, {"--snapshot", "--now", "--out"});
  const auto snapshot = options.text("--snapshot");
  const auto sheet = options.text("--out");
  // Each row after the first lies at most about a day after the one before (a local midnight is
  // always a candidate), so the rows shown stay within the range the widget accepts.
  const auto given = options.instant("--now", static_cast<int>(previewEntryLimit) + 1);
  if (!snapshot) {
    throw cli::UsageError{"preview needs --snapshot FILE"};
  }
  if (!sheet) {
    throw cli::UsageError{"preview needs --out SHEET.png"};
  }
  // The widget program reads the file itself: give it a path that does not depend on its folder.
  std::error_code ignored;
  const std::string snapshotPath = fs::absolute(*snapshot, ignored).string();
  const fs::path program = bundle::mainBundleDirectory() / "agenda-widget";
  const clock::MsInstant now = given ? *given : clock::msInstantOf(clock());

  auto answer =
      runExtension(program, {"timeline", "--now", instantArgument(now), "--snapshot", snapshotPath},
                   renderTimeout);
  if (!answer) {
    err << hostLog << "the timeline from '" << program.string()
        << "' failed: " << answer.error().message << "\n";
    return 1;
  }
  auto decoded = decodeHostTimeline(answer->output);
  if (!decoded) {
    err << hostLog << "'" << program.string()
        << "' answered no timeline: " << decoded.error().message << "\n";
    return 1;
  }
  // The widget shows a snapshot it cannot use as no snapshot: a sheet of placeholders would hide
  // that, so the answer decides, and the widget's own words on it (its standard error may hold
  // others', such as an old loader's warnings) say why.
  if (std::none_of(decoded->entries.begin(), decoded->entries.end(),
                   [](const HostTimelineEntry &entry) { return entry.hasSnapshot; })) {
    err << hostLog << "cannot preview '" << *snapshot << "': " << widgetReason(answer->diagnostics)
        << "\n";
    return 1;
  }
  const HostTimeline &timeline = *decoded;
  const std::size_t rows = std::min(timeline.entries.size(), previewEntryLimit);

  ScratchFolder folder;
  if (folder.path().empty()) {
    err << hostLog << "cannot make a temporary folder for the renders\n";
    return 1;
  }
  std::vector<Cell> cells;
  for (std::size_t entry = 0; entry < rows; ++entry) {
    for (std::size_t family = 0; family < families.size(); ++family) {
      for (std::size_t appearance = 0; appearance < appearances.size(); ++appearance) {
        cells.push_back({entry, family, appearance, nullptr, {}});
      }
    }
  }
  // Each render is a process of its own: a few at once.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < cells.size(); i = next++) {
      renderCell(program, snapshotPath, folder.path(), timeline.entries[cells[i].entry], cells[i]);
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) {
    threads.emplace_back(work);
  }
  for (auto &thread : threads) {
    thread.join();
  }

  if (auto problem = drawSheet(*sheet, timeline, rows, cells)) {
    err << hostLog << *problem << "\n";
    return 1;
  }
  std::size_t failed = 0;
  for (const Cell &cell : cells) {
    if (cell.image) {
      continue;
    }
    ++failed;
    err << hostLog << "rendering entry " << cell.entry + 1 << " " << families[cell.family].shortName
        << " " << appearances[cell.appearance] << " failed: " << cell.failure << "\n";
  }
  out << "wrote " << *sheet << ": " << rows << (rows == 1 ? " entry" : " entries");
  if (timeline.entries.size() > rows) {
    out << " (the first " << rows << " of " << timeline.entries.size() << ")";
  }
  out << " in " << families.size() << " families, light and dark\n";
  return failed == 0 ? 0 : 1;
}

} // namespace

int runPreview(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
               const clock::Clock &clock) {
  return preview(arguments, out, err, clock);
}

// Fontconfig keeps its match caches for the life of the process, which LeakSanitizer would report
// at exit now that the host lays out text. Weak, so one copy serves wherever another is linked.

} // namespace vornic::host

extern "C" __attribute__((weak, visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
