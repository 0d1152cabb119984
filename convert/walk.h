// The export walk: fills a device tree with one Modbus TCP device record and one tag
// per exported variable object.
#pragma once

#include "convert/shortid.h"
#include "json/jsontree.h"

#include <string>
#include <string_view>

// What the walk writes besides what it reads from the export.
struct WalkSettings
{
    // The device's IP address, as typed: not checked, possibly empty.
    std::string ipAddress;
    // The device name, as typed; "TERVOX" stands for an empty one.
    std::string deviceName;
    // Address texts are read with these.
    NumberSeparators separators;
};

// Walks the export tree and fills the device tree. The walk consumes the export: the
// elements of a "variables" array are forgotten as they are walked
// (TJsonNode::ForgetElements), so that the array is empty afterwards, and fields read as
// text may have become strings; nothing but freeing the tree is left to do with it.
// `haydatos1` turns true at the first known field (output started), `haydatos2` once the
// device record's fixed members are filled; both are updated in place, so they hold what
// was done when an error leaves the walk. Throws ConvertError for an address text that
// is not a number and std::invalid_argument for an empty type text in a cast.
void WalkExport(TJsonNode&& exportRoot, TJsonNode& deviceRoot, const WalkSettings& settings,
                bool& haydatos1, bool& haydatos2);

// Whether the walk reads a member: all but the members of a variable object (an object
// element of the root's "variables" array) other than its known fields. The run loads the
// export with this filter, so that the export tree holds only what the walk reads.
bool KeepForWalk(const TJsonNode& object, std::string_view name);

// True for the names of the known fields of a variable object.
bool IsKnownField(std::string_view name);

// Writes the device record's fixed members, in their order, into the device tree.
void FillDeviceRecord(TJsonNode& deviceRoot, const std::string& ipAddress,
                      const std::string& deviceName, const std::string& slaveidstr,
                      const std::string& deviceShortId);
