// The face model bundle (face_landmarker.task): a ZIP archive holding the tracker's two
// networks, read whole into memory.
#pragma once

#include <filesystem>
#include <string>

namespace zandolo {

// The two networks of a face_landmarker.task bundle, as .tflite bytes.
struct ModelBundle {
  std::string face_detector;    // face_detector.tflite
  std::string face_landmarks;   // face_landmarks_detector.tflite
};
// Any thread. Throws std::runtime_error naming the file when it is missing, not a ZIP, or lacks
// a network.
ModelBundle read_model_bundle(const std::filesystem::path& path);

}  // namespace zandolo
