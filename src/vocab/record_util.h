// Helpers shared by the activity and page records: reading a whole record,
// replacing one without losing it when the new one does not fit, and the
// recorded-message files that belong to a page or an activity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbase/chain_image.h"

namespace lt {

class Device;

struct StoredRecord {
    bool exists = false;
    std::vector<uint8_t> message;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};
    int flag = 0;
    int raw_colour = 0;  // the colour bits as stored (0..127)
};

// Read a record whole (message bytes, icon name, label, flag, stored colour).
bool read_record(Device& dev, int area, const uint8_t* key, int len, StoredRecord& out);
// Add a record that was read before.
int add_record(Device& dev, int area, const uint8_t* key, int len, const StoredRecord& rec);

// Replace the record of `key`: delete it, then add the new one when `add` is
// set. When the new record does not fit, the old one is put back and DB_NOROOM
// returned, so nothing is lost. Returns DB_OK or the add result.
int replace_record(Device& dev, int area, const uint8_t* key, int len, const uint8_t* message, int mlen,
                   const char* iconName, const char* label, int flag, int colour, bool add);

// Recorded-message files of one number in RSP\<area>\: names beginning with a
// kind letter and the two codes lo, hi as four upper-case hexadecimal digits.
// Matching ignores case, as the device's file system does.
std::vector<std::string> recording_files(Device& dev, int area, const char* kinds, int lo, int hi);
// Delete them; returns the number deleted.
int delete_recording_files(Device& dev, int area, const char* kinds, int lo, int hi);

}  // namespace lt
