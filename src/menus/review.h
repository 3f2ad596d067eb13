// The vocabulary review: the entries of one part of the current user area as
// lines of text (the review screen and the files of "Review to Output").
#pragma once

#include <string>
#include <vector>

namespace lt {

class Device;

enum class ReviewPart { Core, Activities, Pages, Dynamic };

// The file a part is written to under ".\VocabReview\<area>\".
const char* review_file_name(ReviewPart part);

// One line per entry, fields separated by tabs, messages with their function
// names between guillemets:
//   Core        ICON + ICON + ICON <tab> message
//   Dynamic     ICON + ICON <tab> activity name
//   Activities  "Activity NAME", then "  frame F key K" <tab> label <tab> message
//   Pages       "Page NAME", then "  row R column C" <tab> label <tab> message
// (icons by their key label, else their icon name; frames and keys from 1).
std::vector<std::string> review_lines(Device& dev, ReviewPart part);

}  // namespace lt
