/*
 * Holds the compatibility table compiled into the program and hands it out as a read-only view.
 * The rows are constant expressions whose texts are string literals, so nothing is built at
 * start-up, nothing has to be freed and concurrent readers need no lock. Vendor id and device id
 * identify a chip only together: "5251" stands under both "10b9" and "1025", and "8009" under both
 * "104d" and "104c". The terminating row is part of the view, so a loop over the whole span meets
 * it too.
 */
#include "ohci/BuiltInOhciDatabase.h"

#include <array>

namespace fwi
{
namespace
{
// Shared by the notes column of many rows. Being constexpr, the pointer itself is a constant,
// which the constexpr table below needs in its initialisers. Rows without a remark hold "" instead
// of a null pointer, so the column can be read as a C string in every row.
constexpr const char* notCompatible = "This controller is not compatible with VORL drivers.";
// The two literals join into one string, so the space that ends the first is what separates "some"
// from "older". The result is 168 characters long and fits the 255 that the notes array of
// OHCI1394_DEV_INFO holds before its NUL; copyField would cut a text longer than that.
constexpr const char* limitedCapability =
    "This controller has been verified to work with VORL drivers with limited capability. On some "
    "older motherboards, it may only support a limited number of audio channels.";

// Columns: vendor id, device id, transmit and receive contexts, vendor name, chipset, speed,
// notes, support.
constexpr std::array<OhciDatabaseRow, 59> table{{
    {"9004", "5800", "2", "2", "Adaptec", "AIC-5800", 400, notCompatible, 0},
    {"10b9", "5251", "Unknown", "Unknown", "Acer Laboratories, Inc.", "M5251", 400, notCompatible, 0},
    {"1025", "5251", "Unknown", "Unknown", "Acer Laboratories, Inc.", "M5251", 400, notCompatible, 0},
    {"10b9", "5253", "8", "4", "Acer Laboratories, Inc.", "M5253/M5271", 400, notCompatible, 0},
    {"1102", "4001", "8", "4", "Creative", "Audigy/EMU10K1", 400, "", 65535},
    {"10cf", "200c", "4", "4", "Fujitsu", "MB86613", 400, "", 65535},
    {"8086", "7605", "Unknown", "Unknown", "Intel", "82372FB", 400, "", 65535},
    {"197b", "2380", "Unknown", "Unknown", "JMicron Technology", "JMB380/JMB381/JMB383", 400, notCompatible, 0},
    {"11c1", "5811", "8", "8", "LSI (Agere, Lucent)", "FW321/FW322/FW323", 400, "", 1},
    {"11c1", "5903", "8", "8", "LSI (Agere, Lucent)", "FW533", 400, "", 65535},
    {"11c1", "5901", "8", "8", "LSI (Agere, Lucent)", "FW643", 800, "", 1},
    {"100b", "000f", "8", "8", "National Semiconductor", "CS4210", 400, "", 65535},
    {"1033", "0063", "4", "4", "NEC Electronics", "D72862", 400, notCompatible, 0},
    {"1033", "00cd", "4", "4", "NEC Electronics", "D72870", 400, notCompatible, 2},
    {"1033", "00ce", "4", "4", "NEC Electronics", "D72871/D72872", 400, notCompatible, 0},
    {"1033", "00e7", "4", "4", "NEC Electronics", "D72873", 400, notCompatible, 0},
    {"1033", "00f2", "4", "4", "NEC Electronics", "D72874", 400, notCompatible, 0},
    {"10de", "006e", "Unknown", "Unknown", "NVIDIA", "nForce MCP2", 400, "", 65535},
    {"1217", "00f5", "Unknown", "Unknown", "O2Micro International", "OZ128", 400, notCompatible, 0},
    {"1217", "00f7", "Unknown", "Unknown", "O2Micro International", "OZ129", 400, notCompatible, 0},
    {"1217", "10f7", "Unknown", "Unknown", "O2Micro International", "OZ711/OZ888", 400, notCompatible, 0},
    {"1217", "11f7", "Unknown", "Unknown", "O2Micro International", "OZ600", 400, notCompatible, 0},
    {"1217", "13f7", "Unknown", "Unknown", "O2Micro International", "OZxxxx", 400, notCompatible, 0},
    {"1045", "c881", "4", "4", "OPTi", "82C881", 400, "", 65535},
    {"1180", "0551", "4", "4", "Ricoh", "R5C551", 400, notCompatible, 0},
    {"1180", "0552", "4", "4", "Ricoh", "R5C552", 400, notCompatible, 0},
    {"1180", "0554", "4", "4", "Ricoh", "R5C553", 400, notCompatible, 0},
    {"1180", "0832", "4", "4", "Ricoh", "R5C832", 400, notCompatible, 0},
    {"1180", "e832", "4", "4", "Ricoh", "R5U23x/R5U24x", 400, notCompatible, 0},
    {"1039", "7007", "Unknown", "Unknown", "Silicon Integrated Systems", "7007", 400, "", 65535},
    {"104d", "8009", "2", "2", "Sony", "CDX1947", 400, notCompatible, 0},
    {"104d", "8039", "4", "4", "Sony", "CDX3222", 400, "", 65535},
    {"104c", "8000", "Unknown", "Unknown", "Texas Instruments", "TSB12LV21A/TSB12LV21B", 400, notCompatible, 0},
    {"104c", "8009", "8", "4", "Texas Instruments", "TSB12LV22", 400, "", 65535},
    {"104c", "8011", "8", "4", "Texas Instruments", "PCI4450", 400, notCompatible, 0},
    {"104c", "8017", "8", "4", "Texas Instruments", "PCI4410", 400, notCompatible, 0},
    {"104c", "8019", "8", "4", "Texas Instruments", "TSB12LV23", 400, "", 65535},
    {"104c", "8020", "8", "4", "Texas Instruments", "TSB12LV26", 400, "", 65535},
    {"104c", "8021", "8", "4", "Texas Instruments", "TSB43AA22", 400, "", 1},
    {"104c", "8022", "8", "4", "Texas Instruments", "TSB43AB22", 400, "", 1},
    {"104c", "8023", "8", "4", "Texas Instruments", "TSB43AB22A", 400, "", 1},
    {"104c", "8024", "8", "4", "Texas Instruments", "TSB43AB23", 400, "", 1},
    {"104c", "8025", "8", "4", "Texas Instruments", "TSB82AA2B/TSB83AA22/TSB83AA23", 800, "", 1},
    {"104c", "8026", "8", "4", "Texas Instruments", "TSB43AB21", 400, "", 1},
    {"104c", "8027", "8", "4", "Texas Instruments", "PCI4451", 400, "", 65535},
    {"104c", "8029", "8", "4", "Texas Instruments", "PCI4510", 400, "", 65535},
    {"104c", "802a", "8", "4", "Texas Instruments", "PCI4520", 400, "", 65535},
    {"104c", "802b", "8", "4", "Texas Instruments", "PCI7410/PCI7510/PCI7610", 400, "", 65535},
    {"104c", "802e", "8", "4", "Texas Instruments", "PCI7420/PCI7620", 400, "", 65535},
    {"104c", "8032", "8", "4", "Texas Instruments", "PCI74x1/PCI76x1", 400, "", 65535},
    {"104c", "8037", "8", "4", "Texas Instruments", "PCI4515", 400, "", 65535},
    {"104c", "803a", "8", "4", "Texas Instruments", "PCI4512/PCI74x2/PCI7612/PCI84x2", 400, "", 65535},
    {"104c", "8235", "4", "4", "Texas Instruments", "XIO2200A", 400, "", 1},
    {"104c", "823f", "8", "4", "Texas Instruments", "XIO2213/XIO2221", 800, "", 1},
    {"1106", "0130", "4", "4", "VIA Technologies", "VT6305", 400, "", 65535},
    {"1106", "3040", "8", "8", "VIA Technologies", "VT6306", 400, limitedCapability, 2},
    {"1106", "3044", "8", "4", "VIA Technologies", "VT6307/VT6308", 400, "", 1},
    {"1106", "3403", "8", "4", "VIA Technologies", "VT6315/VT6330", 400, "", 1},
    {"", "", "", "", "", "", 0, "", 65535},
}};
} // namespace

// The id texts keep their leading zeros ("00cd", "0063"), while the scanner writes ids without
// them, so compare ids with sameHexId and not character by character. The terminating row cannot
// match that way, because parseHexId gives nothing for an empty text. The context counts are texts
// because some rows say "Unknown" instead of a number.
std::span<const OhciDatabaseRow> builtInOhciDatabase()
{
    // The span points into an array of static storage, so it stays valid for the whole run. The
    // array size counts the terminating row: a row added without raising the 59 does not compile,
    // while raising it without adding a row leaves a last row whose texts are null pointers, not
    // empty strings.
    return table;
}
} // namespace fwi
