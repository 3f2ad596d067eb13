// The listing commands on the device side: each asks what to list (a core
// icon, an activity, a page, a word) through the host's lists, makes its
// report and hands it to the host's vocabulary view; Write with Icons answers
// the words typed in the view. Fills dev.seams.run_report and wwi_word.
#pragma once

namespace lt {

class Device;

void install_report_commands(Device& dev);

}  // namespace lt
