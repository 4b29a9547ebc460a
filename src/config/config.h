// Start-up configuration: the program's folders and paths, and the constant tables every
// other module reads. Folders are set once by configure() on the main thread, before any
// other thread exists, and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zandolo {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Folders and paths; empty until configure() runs.
extern fs::path APP;           // folder of the executable
extern fs::path DATA;          // per-user data folder ".../Zandolo"
extern fs::path OBJ_DIR;       // APP/objects: starter pictures
extern fs::path USER_OBJ_DIR;  // DATA/objects: the user's pictures
extern fs::path SNAP_DIR;      // DATA/snapshots
extern fs::path MODEL;         // APP/models/face_landmarker.task if present at start, else DATA/models/...
extern fs::path SETTINGS;      // DATA/settings.json
extern fs::path PACK_DIR;      // DATA/packs
extern fs::path ERROR_LOG;     // DATA/errors.log: failures inside window callbacks
extern std::vector<fs::path> PACK_DIRS;  // [APP/packs, PACK_DIR], exact duplicates dropped

inline constexpr const char* MODEL_URL =
    "https://storage.googleapis.com/mediapipe-models/face_landmarker/face_landmarker/float16/latest/"
    "face_landmarker.task";
inline constexpr const char* APP_NAME = "Zandolo";
inline constexpr const char* APP_VERSION = "1.0.0";

// OpenCV's thread count for the whole process, set once by main before any other thread starts.
// One: a second thread saves at most 0.2 ms a frame on the face networks but costs more processor
// time than it saves, and a streamer's processor is shared with the game and the encoder.
inline constexpr int OPENCV_THREADS = 1;

// Sets every path from the program folder and the data folder, and creates `data` with its
// parents. Throws std::filesystem::filesystem_error when the data folder cannot be created.
void configure(const fs::path& app, const fs::path& data);

// Landmark index sets, in face-mesh numbering; users take the points in this order.
inline constexpr std::array<int, 16> EYE_R{33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
inline constexpr std::array<int, 16> EYE_L{362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398};
inline constexpr std::array<int, 10> BROW_R{70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
inline constexpr std::array<int, 10> BROW_L{300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
inline constexpr std::array<int, 20> MOUTH{61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
inline constexpr int NOSE = 1;
inline constexpr int CHEEK_R = 234;
inline constexpr int CHEEK_L = 454;
inline constexpr int LIP_TOP = 13;
inline constexpr int LIP_BOT = 14;
inline constexpr std::array<int, 5> SKIN_PTS{50, 280, 101, 330, 5};

// Background name to (blue, green, red), in the order the choices are offered.
struct Background { const char* name; std::array<std::uint8_t, 3> bgr; };
inline constexpr std::array<Background, 6> BACKGROUNDS{{
    {"Green screen", {0, 255, 0}},
    {"Blue screen", {255, 0, 0}},
    {"Magenta", {255, 0, 255}},
    {"Black", {0, 0, 0}},
    {"White", {255, 255, 255}},
    {"Dark gray", {40, 40, 40}},
}};

// Output-size name to (width, height), in the order the choices are offered.
struct Resolution { const char* name; int width; int height; };
inline constexpr std::array<Resolution, 4> RESOLUTIONS{{
    {"1280 x 720", 1280, 720},
    {"1920 x 1080", 1920, 1080},
    {"1080 x 1080 (square)", 1080, 1080},
    {"720 x 1280 (vertical)", 720, 1280},
}};

// The 20 settings with their defaults, in settings-file order: the params record's fields at
// their defaults (config/params.h), then an empty per_object. Returns a new copy each call,
// so no caller can change the defaults.
json DEFAULTS();

// The six settings kept per object, in this order.
inline constexpr std::array<const char*, 6> FIT_KEYS{"obj_size", "eye_size", "mouth_size",
                                                     "eye_gap", "eye_y", "mouth_y"};

// Default object metadata (eye_y, eye_gap, mouth_y, center_x, feature_scale); a new copy each call.
json DEFAULT_META();

}  // namespace zandolo
