#pragma once
// The main bundle of the running program: the folder holding its executable. Its information
// dictionary is Info.plist in that folder (XML or binary), read afresh on every lookup, unless the
// user has one of their own for that folder: installed applications are read-only, so whoever
// declares something for a bundle there (the widget's application group) writes it under the
// user's configuration folder instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornic::bundle {

// The folder of the running executable, as /proc/self/exe names it; empty when unknown.
std::filesystem::path mainBundleDirectory();

// The Info.plist a lookup for `bundleDirectory` reads: the user's own for that folder,
// $XDG_CONFIG_HOME/vornic/bundles/<the folder's absolute path>/Info.plist, when it exists, else
// the folder's Info.plist. Empty for an empty folder.
std::filesystem::path infoDictionaryPath(const std::filesystem::path &bundleDirectory);

// The string value of a top-level key of the main bundle's Info.plist; nothing when the file is
// missing or unreadable, the key is absent, or its value is not a string.
std::optional<std::string> mainBundleStringValue(std::string_view key);

// Same lookup in the Info.plist of a given folder.
std::optional<std::string> infoDictionaryStringValue(const std::filesystem::path &bundleDirectory,
                                                     std::string_view key);

} // namespace vornic::bundle
