// An app's label from the two files of its APK that hold it: the binary
// manifest (AndroidManifest.xml in Android's compiled XML form) names it on
// <application android:label=...>, either as text or as a string resource,
// and the resource table (resources.arsc) holds that resource's text.
//
// Both inputs come from the device, may be cut short by the byte bound the
// device side applies, and may be anything at all: every read is checked
// against the buffer, and whatever does not add up gives "no label" rather
// than a guess. Little-endian, as Android writes these files on every CPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace adbdeck {

// The android:label attribute's resource id (android.R.attr.label).
inline constexpr uint32_t kLabelAttributeId = 0x01010001;

struct ManifestLabel {
  enum class Kind {
    kNone,       // no <application>, no label on it, or unreadable input
    kText,       // a literal label: `text`
    kReference,  // a resource: `resource_id` (e.g. 0x7f0b0021)
  };
  Kind kind = Kind::kNone;
  std::string text;
  uint32_t resource_id = 0;
};

// The label of the first <application> element of a binary manifest.
ManifestLabel manifest_label(std::string_view axml);

// The text of string resource `id` in a resource table, following
// references from one string resource to another a few steps deep. Of the
// resource's values the default configuration's is taken, else the first
// one the table holds. nullopt: not found, not a string, or the table is
// cut before it.
std::optional<std::string> resolve_string_resource(std::string_view arsc, uint32_t id);

// A label as a page shows it: valid UTF-8 (broken sequences become U+FFFD),
// control characters as blanks, white space trimmed, at most a few hundred
// bytes.
std::string clean_label(std::string_view text);

}  // namespace adbdeck
