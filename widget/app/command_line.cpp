#include "widget/app/command_line.h"

#include "platform/cli/command_line.h"
#include "platform/clock/milliseconds.h"
#include "platform/container/files.h"
#include "platform/json/json_writer.h"
#include "snapshot/calendar_widget_store.h"
#include "widget/agenda/calendar_widget_agenda.h"
#include "widget/presentation/calendar_widget.h"
#include "widget/presentation/widget_render.h"
#include "widget/timeline/calendar_widget_provider.h"
#include "widget/timeline/sample_snapshot.h"

#include <optional>
#include <ostream>

namespace vornic::app {

namespace {

using vornic::cli::Options;
using vornic::cli::UsageError;

// The snapshot a command works on: the named file, or the store. A file that cannot be used reads
// as no snapshot, as the store would, and says why.
std::optional<snapshot::CalendarWidgetSnapshot> loadSnapshot(const std::optional<std::string> &file,
                                                             std::ostream &err) {
  if (!file) {
    return snapshot::CalendarWidgetStore::read();
  }
  auto bytes = container::readWholeFile(*file, snapshot::calendarWidgetSnapshotByteLimit);
  if (!bytes) {
    err << "agenda-widget: cannot read snapshot file '" << *file
        << "' (missing, not a regular file, or over " << snapshot::calendarWidgetSnapshotByteLimit
        << " bytes); showing no snapshot\n";
    return std::nullopt;
  }
  auto snapshot = snapshot::CalendarWidgetSnapshot::decode(*bytes);
  if (!snapshot) {
    err << "agenda-widget: '" << *file
        << "' is not a calendar snapshot (not JSON, or a top-level field of the wrong type); "
           "showing no snapshot\n";
    return std::nullopt;
  }
  if (!snapshot->isReadable()) {
    err << "agenda-widget: '" << *file << "' has snapshot version " << snapshot->version
        << ", only version " << snapshot::calendarWidgetSnapshotVersion
        << " is read; showing no snapshot\n";
    return std::nullopt;
  }
  return snapshot;
}

clock::Instant nowFrom(const Options &options, const clock::Clock &clock) {
  if (auto given = options.instant("--now")) {
    return clock::instantOf(*given);
  }
  return clock();
}

void writeIds(json::JsonWriter &json, const std::vector<snapshot::CalendarWidgetEvent> &events) {
  json.beginArray();
  for (const auto &event : events) {
    json.string(event.id());
  }
  json.endArray();
}

void writeOptionalId(json::JsonWriter &json,
                     const std::optional<snapshot::CalendarWidgetEvent> &event) {
  if (event) {
    json.string(event->id());
  } else {
    json.null();
  }
}

int agendaCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                  const clock::Clock &clock) {
  Options options(arguments, 1, {"--now", "--snapshot", "--height", "--metrics", "--scale"}, {});
  if (!options.has("--height") && (options.has("--metrics") || options.has("--scale"))) {
    throw UsageError{"--metrics and --scale need --height"};
  }
  using Metrics = agenda::CalendarWidgetLayoutMetrics;
  const Metrics metrics = options
                              .choice<Metrics>("--metrics", {{"compact", Metrics::compact},
                                                             {"regular", Metrics::regular}})
                              .value_or(Metrics::regular);
  const auto height = options.number("--height");
  const double scale = options.number("--scale").value_or(1);
  const clock::Instant now = nowFrom(options, clock);

  const auto snapshot = loadSnapshot(options.text("--snapshot"), err);
  const agenda::CalendarWidgetAgenda agenda(snapshot, now);

  json::JsonWriter json;
  json.beginObject();
  json.key("state").string(calendarWidgetStateName(agenda.state()));
  json.key("todayKey").string(agenda.todayKey());
  json.key("tomorrowKey").string(agenda.tomorrowKey());
  json.key("upcoming");
  writeIds(json, agenda.upcoming());
  json.key("current");
  writeOptionalId(json, agenda.current());
  json.key("next");
  writeOptionalId(json, agenda.next());
  json.key("headline");
  writeOptionalId(json, agenda.headline());
  json.key("joinOffered").beginArray();
  for (const auto &event : agenda.upcoming()) {
    if (agenda.shouldOfferJoin(event)) {
      json.string(event.id());
    }
  }
  json.endArray();
  if (height) {
    const auto plan = agenda.plan(*height, metrics.scaled(scale));
    json.key("plan").beginObject().key("sections").beginArray();
    for (const auto &section : plan.sections) {
      json.beginObject().key("dayKey").string(section.dayKey).key("events");
      writeIds(json, section.events);
      json.key("collapsedCount");
      if (section.collapsedCount) {
        json.integer(static_cast<std::int64_t>(*section.collapsedCount));
      } else {
        json.null();
      }
      json.endObject();
    }
    json.endArray();
    json.key("shown").integer(static_cast<std::int64_t>(plan.shown));
    json.key("overflow").integer(static_cast<std::int64_t>(plan.overflow));
    json.endObject();
  }
  json.endObject();
  out << json.text() << '\n';
  return 0;
}

// The provider as the host would call it, with the clock and snapshot source of the command line.
timeline::CalendarWidgetProvider providerFor(const Options &options, const clock::Clock &clock,
                                             std::ostream &err) {
  const clock::Instant now = nowFrom(options, clock);
  timeline::CalendarWidgetProvider::SnapshotSource source;
  if (auto file = options.text("--snapshot")) {
    source = [file, &err] { return loadSnapshot(file, err); };
  }
  return timeline::CalendarWidgetProvider(clock::fixedClock(now), source);
}

void writeEntry(json::JsonWriter &json, const timeline::CalendarWidgetEntry &entry) {
  json.beginObject();
  json.key("date").number(clock::toMilliseconds(entry.date));
  json.key("hasSnapshot").boolean(entry.snapshot.has_value());
  json.endObject();
}

int timelineCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                    const clock::Clock &clock) {
  Options options(arguments, 1, {"--now", "--snapshot"}, {});
  json::JsonWriter json;
  providerFor(options, clock, err).getTimeline({}, [&](timeline::CalendarWidgetTimeline timeline) {
    json.beginObject().key("entries").beginArray();
    for (const auto &entry : timeline.entries) {
      writeEntry(json, entry);
    }
    json.endArray();
    json.key("reloadAfter").number(clock::toMilliseconds(timeline.reloadAfter));
    json.endObject();
  });
  out << json.text() << '\n';
  return 0;
}

int placeholderCommand(const std::vector<std::string> &arguments, std::ostream &out,
                       std::ostream &err, const clock::Clock &clock) {
  Options options(arguments, 1, {"--now"}, {});
  json::JsonWriter json;
  writeEntry(json, providerFor(options, clock, err).placeholder({}));
  out << json.text() << '\n';
  return 0;
}

int snapshotCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                    const clock::Clock &clock) {
  Options options(arguments, 1, {"--now", "--snapshot"}, {"--preview"});
  json::JsonWriter json;
  providerFor(options, clock, err)
      .getSnapshot({options.has("--preview")},
                   [&](timeline::CalendarWidgetEntry entry) { writeEntry(json, entry); });
  out << json.text() << '\n';
  return 0;
}

// Draws the entry at --now (the stored snapshot, or FILE) as the host would show it: FILE.png and
// the laid-out tree as FILE.json. Each file is replaced atomically, so a reader never sees half.
int renderCommand(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                  const clock::Clock &clock) {
  Options options(arguments, 1,
                  {"--family", "--now", "--snapshot", "--appearance", "--contrast", "--text-scale",
                   "--pixel-scale", "--out"},
                  {});
  const auto familyName = options.text("--family");
  if (!familyName) {
    throw UsageError{"render needs --family"};
  }
  // The registry's names ("systemSmall") are taken too, so a host can pass them on as stored.
  const auto family = hostclient::widgetFamilyNamed(*familyName);
  if (!family) {
    throw UsageError{"--family is small, medium, large or extraLarge, not '" + *familyName + "'"};
  }
  const auto outPath = options.text("--out");
  if (!outPath || outPath->empty()) {
    throw UsageError{"render needs --out FILE"};
  }
  const auto appearance =
      options
          .choice<color::Appearance>("--appearance", {{"light", color::Appearance::light},
                                                      {"dark", color::Appearance::dark}})
          .value_or(color::Appearance::light);
  // The desktop's accessibility setting; the design's own colours unless it asks for more.
  const auto contrast =
      options
          .choice<views::ColorContrast>("--contrast", {{"standard", views::ColorContrast::standard},
                                                       {"high", views::ColorContrast::high}})
          .value_or(views::ColorContrast::standard);
  const double textScale = options.positiveNumber("--text-scale").value_or(1);
  const double pixelScale = options.numberIn("--pixel-scale", 0.25, 16).value_or(2);
  const clock::Instant now = nowFrom(options, clock);
  const timeline::CalendarWidgetEntry entry{now, loadSnapshot(options.text("--snapshot"), err)};

  const presentation::RenderedWidget rendered =
      presentation::renderWidget(entry, *family, appearance, textScale, pixelScale, contrast);
  if (!rendered.png) {
    err << "agenda-widget: could not draw the widget at pixel scale " << pixelScale << '\n';
    return 1;
  }
  const std::string pngPath = *outPath + ".png";
  const std::string jsonPath = *outPath + ".json";
  const std::string_view png(reinterpret_cast<const char *>(rendered.png->data()),
                             rendered.png->size());
  for (const auto &[path, bytes] :
       {std::pair<std::string, std::string_view>{pngPath, png},
        std::pair<std::string, std::string_view>{jsonPath, rendered.json}}) {
    if (auto written = container::writeFileAtomically(path, bytes, 0644); !written) {
      err << "agenda-widget: " << written.error().message << '\n';
      return 1;
    }
  }

  json::JsonWriter json;
  json.beginObject();
  json.key("family").string(widgetFamilyName(*family));
  json.key("date").number(clock::toMilliseconds(entry.date));
  json.key("hasSnapshot").boolean(entry.snapshot.has_value());
  json.key("png").string(pngPath);
  json.key("json").string(jsonPath);
  json.key("width").integer(rendered.pixelWidth);
  json.key("height").integer(rendered.pixelHeight);
  json.endObject();
  out << json.text() << '\n';
  return 0;
}

int sampleCommand(const std::vector<std::string> &arguments, std::ostream &out,
                  const clock::Clock &clock) {
  Options options(arguments, 1, {"--now"}, {});
  out << timeline::calendarWidgetSample(nowFrom(options, clock)).encode() << '\n';
  return 0;
}

} // namespace

int runAgendaWidget(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
                    const clock::Clock &clock) {
  using Arguments = const std::vector<std::string> &;
  const vornic::cli::Program program{
      "agenda-widget",
      {
          {"agenda",
           "agenda-widget agenda [--now MS] [--snapshot FILE] [--height H [--metrics "
           "compact|regular] [--scale S]]",
           "the agenda at MS (default now) as JSON, and with --height how it fits",
           [&](Arguments a) { return agendaCommand(a, out, err, clock); }},
          {"timeline", "agenda-widget timeline [--now MS] [--snapshot FILE]",
           "the timeline the host is given: its entries and when to ask again",
           [&](Arguments a) { return timelineCommand(a, out, err, clock); }},
          {"placeholder", "agenda-widget placeholder [--now MS]",
           "the entry shown before any timeline is known",
           [&](Arguments a) { return placeholderCommand(a, out, err, clock); }},
          {"snapshot", "agenda-widget snapshot [--preview] [--now MS] [--snapshot FILE]",
           "the entry for now; with --preview the one the widget gallery shows",
           [&](Arguments a) { return snapshotCommand(a, out, err, clock); }},
          {"render",
           "agenda-widget render --family small|medium|large|extraLarge [--now MS] [--snapshot "
           "FILE]\n"
           "                            [--appearance light|dark] [--contrast standard|high]\n"
           "                            [--text-scale S] [--pixel-scale N] --out FILE",
           "draws the widget at MS to FILE.png and its laid-out tree to FILE.json",
           [&](Arguments a) { return renderCommand(a, out, err, clock); }},
          {"sample", "agenda-widget sample [--now MS]", "the preview snapshot as JSON, for demos",
           [&](Arguments a) { return sampleCommand(a, out, clock); }},
      },
      "  XDG_DATA_HOME   where the stored snapshot is read (default ~/.local/share)\n"};
  return vornic::cli::run(program, arguments, out, err);
}

} // namespace vornic::app
