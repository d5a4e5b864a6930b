/*
 * Looks up string values in a bundle's property list in three steps: the executable's folder, the
 * plist path chosen for it, then a parse of that file. A failed step yields an empty path or
 * nullopt, which the next step passes on, so callers never learn which one failed.
 */
#include "platform/bundle/main_bundle.h"

#include "platform/container/files.h"

#include <memory>
#include <plist/plist.h>
#include <unistd.h>

namespace vornic::bundle {
namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

} // namespace

std::filesystem::path mainBundleDirectory() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return exe.parent_path();
}

std::filesystem::path infoDictionaryPath(const std::filesystem::path &bundleDirectory) {
  if (bundleDirectory.empty()) {
    return {};
  }
  if (auto config = container::configDirectory("vornic")) {
    // relative_path drops the leading slash, since appending an absolute path would discard the
    // configuration prefix: /opt/app becomes bundles/opt/app.
    auto own = *config / "bundles" / bundleDirectory.relative_path() / "Info.plist";
    std::error_code error;
    // The user's file replaces the folder's entirely: a key missing from it is not sought in the
    // other.
    if (std::filesystem::exists(own, error)) {
      return own;
    }
  }
  return bundleDirectory / "Info.plist";
}

std::optional<std::string> infoDictionaryStringValue(const std::filesystem::path &bundleDirectory,
                                                     std::string_view key) {
  if (bundleDirectory.empty()) {
    return std::nullopt;
  }
  auto bytes = container::readWholeFile(infoDictionaryPath(bundleDirectory));
  if (!bytes || bytes->empty() || bytes->size() > UINT32_MAX) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &raw);
  // Owns the tree before any check, so every return frees it; item and text below are borrowed
  // from it.
  Plist root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return std::nullopt;
  }
  plist_t item = plist_dict_get_item(root.get(), std::string(key).c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) {
    return std::nullopt;
  }
  uint64_t length = 0;
  const char *text = plist_get_string_ptr(item, &length);
  if (!text) {
    return std::nullopt;
  }
  // Copied because text dies with root.
  return std::string(text, length);
}

std::optional<std::string> mainBundleStringValue(std::string_view key) {
  return infoDictionaryStringValue(mainBundleDirectory(), key);
}

} // namespace vornic::bundle
