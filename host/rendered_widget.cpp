/*
 * Answers questions about a view tree given as JSON: the link under a point, the root's own link,
 * and the texts and links to be read aloud. Every public function parses the text afresh, then
 * reads the root or walks the nodes recursively. The string_views simdjson hands out point into
 * the parser's memory, so they are copied into std::string before the parser goes.
 */
#include "host/rendered_widget.h"

#include "platform/hostclient/widget_family.h"

#include <algorithm>
#include <glib.h>
#include <simdjson.h>

namespace vornic::host {

namespace {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  // The right and bottom edges lie outside, so a point on the border of two touching frames hits
  // just one, and a frame of zero size holds none.
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// The visible part of each node: a clip node's frame hides whatever its children draw outside it.
Frame intersect(const Frame &a, const Frame &b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  // Disjoint frames give zero size, not a negative one: spans 0 to 10 and 20 to 30 have left 20,
  // right 10 and width 0.
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

bool readFrame(simdjson::dom::element node, Frame &frame) {
  simdjson::dom::object object;
  // get returns an error code, so true means missing or of another type.
  if (node["frame"].get(object)) {
    return false;
  }
  // Stops at the first bad number, so a false result can leave the frame partly filled.
  return !object["x"].get(frame.x) && !object["y"].get(frame.y) &&
         !object["width"].get(frame.width) && !object["height"].get(frame.height);
}

// Depth first; later siblings are drawn over earlier ones, so the last hit wins. A node may draw
// outside its parent's frame (a fixed frame smaller than its content), so only clips limit where
// the nodes below them are hit; a link counts where its own frame, inside every clip around it,
// holds the point.
void search(simdjson::dom::element node, const Frame &visible, double x, double y,
            std::optional<std::string> &found) {
  Frame frame;
  if (!readFrame(node, frame)) {
    return;
  }
  std::string_view kind;
  const Frame inner =
      !node["kind"].get(kind) && kind == "clip" ? intersect(visible, frame) : visible;
  if (!inner.contains(x, y)) {
    return; // hidden by a clip here and everywhere below
  }
  std::string_view link;
  // Set before the children are visited, so a link deeper down replaces this one.
  if (frame.contains(x, y) && !node["link"].get(link)) {
    found = std::string(link);
  }
  simdjson::dom::array children;
  if (!node["children"].get(children)) {
    for (auto child : children) {
      search(child, inner, x, y, found);
    }
  }
}

} // namespace

error::Result<std::optional<std::string>> linkAtPoint(std::string_view treeJson, double x,
                                                      double y) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(treeJson);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    return error::Error{std::string("the view tree is not JSON: ") +
                        simdjson::error_message(error)};
  }
  Frame frame;
  if (!readFrame(root, frame)) {
    return error::Error{"the view tree has no root frame"};
  }
  std::optional<std::string> found;
  // The root's frame is the first clip: a point outside it finds nothing.
  search(root, frame, x, y, found);
  return found;
}

std::optional<std::string> widgetLink(std::string_view treeJson) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(treeJson);
  simdjson::dom::element root;
  std::string_view link;
  if (parser.parse(padded).get(root) || root["link"].get(link)) {
    return std::nullopt;
  }
  return std::string(link);
}

namespace {

// Steps by whole UTF-8 characters, so accented letters count too; the text must be valid UTF-8,
// which simdjson checks while parsing.
bool saysSomething(const std::string &text) {
  for (const char *c = text.c_str(); *c; c = g_utf8_next_char(c)) {
    if (g_unichar_isalnum(g_utf8_get_char(c))) {
      return true;
    }
  }
  return false;
}

void collectTexts(simdjson::dom::element node, std::vector<std::string> &texts,
                  std::vector<AccessibleLink> &links, bool isRoot) {
  // Texts from this index on come from this node and the nodes below it, and the fallback label
  // joins them: "09:00", "-" and "Standup" become "09:00, Standup".
  const size_t first = texts.size();
  std::string_view text;
  if (!node["text"].get(text) && !text.empty()) {
    texts.emplace_back(text);
  }
  std::string_view link;
  const bool linked = !isRoot && !node["link"].get(link);
  simdjson::dom::array children;
  if (!node["children"].get(children)) {
    for (auto child : children) {
      collectTexts(child, texts, links, false);
    }
  }
  if (linked) {
    std::string label;
    std::string_view given;
    if (!node["accessibilityLabel"].get(given) && !given.empty()) {
      label = given;
    } else {
      for (size_t i = first; i < texts.size(); ++i) {
        if (saysSomething(texts[i])) {
          label += (label.empty() ? "" : ", ") + texts[i];
        }
      }
    }
    Frame frame;
    // The result is ignored: a link without a frame is still listed, with zeros.
    readFrame(node, frame);
    links.push_back({std::string(link), label, frame.x, frame.y, frame.width, frame.height});
  }
}

} // namespace

AccessibleWidget accessibleWidget(std::string_view treeJson) {
  AccessibleWidget widget;
  simdjson::dom::parser parser;
  simdjson::padded_string padded(treeJson);
  simdjson::dom::element root;
  if (!parser.parse(padded).get(root)) {
    collectTexts(root, widget.texts, widget.links, true);
    std::string_view name;
    if (!root["accessibilityLabel"].get(name)) {
      widget.name = name;
    }
  }
  return widget;
}

} // namespace vornic::host
