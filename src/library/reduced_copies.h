// Reduced copies of object picture files stored larger than the engine uses (pictures imported
// before imports were reduced, or put into an objects folder by hand). Each is kept once in
// DATA/cache/pictures, under a name made of its source's path and that file's stamp, so such a
// picture is decoded whole once, not at every start and every choice, and a file that changed
// is never served from an old copy. Any thread; several may call at once.
#pragma once

#include <opencv2/core.hpp>

#include "config/config.h"
#include "platform/file_stamp.h"

namespace zandolo {

// The kept copy of the file at `source` as it is at `stamp`; an empty Mat when there is none
// or it cannot be read.
cv::Mat reduced_copy(const fs::path& source, const platform::FileStamp& stamp);

// Keeps `reduced` as the copy of `source` at `stamp`, and removes older copies of that file.
// A failure is dropped: the copy only saves time, and the next load makes it again.
void keep_reduced_copy(const fs::path& source, const platform::FileStamp& stamp, const cv::Mat& reduced);

}  // namespace zandolo
