#include "platform/hostclient/widget_center.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace vornic::hostclient::WidgetCenter {

void reloadTimelines(std::string_view kind) {
  std::string message(host_message::reloadPrefix);
  message += kind;
  host_message::send(message);
}

void getCurrentConfigurations(ConfigurationsCompletion completion) {
  auto answer = [](ConfigurationsCompletion done) {
    auto registry = registry_file::read();
    if (!registry) {
      done(std::move(registry).error());
      return;
    }
    std::vector<WidgetInfo> infos;
    for (auto &widget : *registry) {
      infos.push_back({std::move(widget.kind), std::string(widgetFamilyName(widget.family))});
    }
    done(std::move(infos));
  };
  // The completion moves into the thread only once the thread exists, so that when no thread can
  // be started it is still here to report that.
  auto shared = std::make_shared<ConfigurationsCompletion>(std::move(completion));
  try {
    // Detached: the caller never waits; the thread ends after the one answer.
    std::thread([answer, shared] { answer(std::move(*shared)); }).detach();
  } catch (const std::system_error &error) {
    (*shared)(error::Error{std::string("Cannot start the widget query: ") + error.what()});
  }
}

} // namespace vornic::hostclient::WidgetCenter
