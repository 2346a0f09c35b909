// Permission words of a package dump and the table of sensitive Android
// permissions they are checked against.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace adbdeck {

// Equality with an entry is exact and case-sensitive.
inline constexpr std::array<std::string_view, 34> SENSITIVE_PERMISSIONS{
    "android.permission.READ_CALENDAR",
    "android.permission.WRITE_CALENDAR",
    "android.permission.CAMERA",
    "android.permission.READ_CONTACTS",
    "android.permission.WRITE_CONTACTS",
    "android.permission.GET_ACCOUNTS",
    "android.permission.ACCESS_FINE_LOCATION",
    "android.permission.ACCESS_COARSE_LOCATION",
    "android.permission.RECORD_AUDIO",
    "android.permission.READ_PHONE_STATE",
    "android.permission.CALL_PHONE",
    "android.permission.READ_CALL_LOG",
    "android.permission.WRITE_CALL_LOG",
    "com.android.voicemail.permission.ADD_VOICEMAIL",
    "android.permission.USE_SIP",
    "android.permission.PROCESS_OUTGOING_CALLS",
    "android.permission.BODY_SENSORS",
    "android.permission.ACTIVITY_RECOGNITION",
    "android.permission.SEND_SMS",
    "android.permission.RECEIVE_SMS",
    "android.permission.READ_SMS",
    "android.permission.RECEIVE_WAP_PUSH",
    "android.permission.RECEIVE_MMS",
    "android.permission.READ_EXTERNAL_STORAGE",
    "android.permission.WRITE_EXTERNAL_STORAGE",
    "android.permission.ACCESS_MEDIA_LOCATION",
    "android.permission.READ_MEDIA_AUDIO",
    "android.permission.READ_MEDIA_IMAGES",
    "android.permission.READ_MEDIA_VIDEO",
    "android.permission.POST_NOTIFICATIONS",
    "android.permission.NEARBY_WIFI_DEVICES",
    "android.permission.BLUETOOTH_CONNECT",
    "android.permission.BLUETOOTH_SCAN",
    "android.permission.BLUETOOTH_ADVERTISE",
};

bool is_sensitive_permission(std::string_view word);

// One word per dump line whose lower-case form contains "permission": the
// line's first blank-separated word, as written, except that the name before
// ": " is read without its colon (Android 11 prints restricted permissions
// as "android.permission.READ_SMS: restricted=true", and every version
// prints grants as "android.permission.CAMERA: granted=true"). Dump order,
// repeats kept.
std::vector<std::string> permission_words(std::string_view dump);
// The same for one line (without its line feed): its word, or none when the
// line does not mention "permission".
std::optional<std::string> permission_word(std::string_view line);

struct PermissionRecord {
  std::string permission;
  bool sensitive = false;
};

std::vector<PermissionRecord> permission_records(std::string_view dump);

// The permission words that are table entries, in dump order, repeats kept.
std::vector<std::string> sensitive_permission_words(std::string_view dump);

// {"permission": ..., "sensitive": ...}
nlohmann::json to_json(const PermissionRecord& record);

}  // namespace adbdeck
