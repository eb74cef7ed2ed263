// Saving a recording as a section of the SQLite file and loading one back.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "api.h"
#include "datetime.h"
#include "exceptions.h"
#include "file-exists.h"
#include "log.h"
#include "mock/recording-schema-check.h"
#include "mock/recording-schema.h"
#include "mock/recording.h"
#include "mock/sql.h"
#include "to-string.h"

namespace liborvix {
namespace platform {

namespace {

// These numbers are stored in the kind column, so renumbering them would make existing files load
// as the wrong kind. A new kind needs a case in read_section, whose switch passes over numbers it
// doesn't know.
enum device_info_kind { uvc_kind = 0, usb_kind = 1, hid_kind = 2, hid_sensor_kind = 3, hid_input_kind = 4 };

// The leading hexadecimal digits of a HID id text; 0 when there are none.
int parse_hex(const std::string& text) {
    // Unsigned, so an overlong id wraps instead of overflowing a signed int. "8086" goes 8, 128,
    // 2056, 32902; "0x8086" stops at the x and gives 0.
    uint32_t value = 0;
    for (char ch : text) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
}

// Turns a stored number back into id text, in lower case and padded to four digits: 2823 becomes
// "0b07", so an id saved as "B07" returns as "0b07".
std::string to_hex_text(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

std::string section_exists_error(const std::string& file) {
    return "Append record - can't save over existing section in file " + file + "!";
}

// The count query gives a row even when no section matches, so save can test for 0 before it
// relies on find_section_key, which expects a match.
int count_sections(const sql::connection& db, const std::string& section) {
    sql::statement count(db, SECTIONS_COUNT_BY_NAME);
    count.bind(1, section);
    count.expect_row(SECTIONS_TABLE, section);
    return count.get_int(0);
}

int find_section_key(const sql::connection& db, const std::string& section) {
    sql::statement find(db, SECTIONS_FIND_BY_NAME);
    find.bind(1, section);
    find.expect_row(SECTIONS_TABLE, section);
    return find.get_int(0);
}

int next_section_key(const sql::connection& db) {
    sql::statement max_key(db, SECTIONS_SELECT_MAX_ID);
    max_key.expect_row(SECTIONS_TABLE);
    return max_key.get_int(0) + 1;
}

// SQLite keeps the text of each statement, and check_schema compares that text with these same
// constants, so editing one makes files written earlier be refused.
void create_tables(const sql::connection& db) {
    for (const char* create :
         {SECTIONS_CREATE, CONFIG_CREATE, CALLS_CREATE, DEVICE_INFO_CREATE, BLOBS_CREATE, PROFILES_CREATE})
        db.execute(create);
}

// Writes the section's name with its two configuration rows. read_section asks for the API version
// row, and appending skips this function, so a section keeps the version and creation time of its
// first save.
void insert_section(const sql::connection& db, int key, const std::string& section) {
    sql::statement insert(db, SECTIONS_INSERT);
    insert.bind(1, key);
    insert.bind(2, section);
    insert.step();
    sql::statement config(db, CONFIG_INSERT);
    const std::pair<const char*, std::string> rows[] = {{API_VERSION_KEY, api_version_to_string(api_version)},
                                                        {CREATED_AT_KEY, datetime_string()}};
    for (const auto& row : rows) {
        config.reset();
        config.bind(1, key);
        config.bind(2, std::string(row.first));
        config.bind(3, row.second);
        config.step();
    }
}

void insert_call(sql::statement& insert, int key, const call& c) {
    insert.reset();
    insert.bind(1, key);
    insert.bind(2, static_cast<int>(c.type));
    insert.bind(3, c.timestamp);
    insert.bind(4, c.entity_id);
    insert.bind(5, c.txt);
    // Parameter numbers follow the column order, where had_errors sits between the two groups:
    // param1 to param6 take 6 to 11, had_errors 12, param7 to param12 13 to 18. read_section reads
    // the same columns counted from 0, so a change here must be made there too.
    const int32_t first[] = {c.param1, c.param2, c.param3, c.param4, c.param5, c.param6};
    for (int i = 0; i < 6; ++i) insert.bind(6 + i, first[i]);
    insert.bind(12, c.had_errors ? 1 : 0);
    const int32_t second[] = {c.param7, c.param8, c.param9, c.param10, c.param11, c.param12};
    for (int i = 0; i < 6; ++i) insert.bind(13 + i, second[i]);
    insert.step();
}

// One ox_device_info row; the columns a kind leaves unset stay NULL.
struct device_row {
    int kind;
    std::string id, uid;
    bool has_numbers;
    int pid, vid;
    std::string mi;  // a number, or the HID device path
};

void insert_device_row(sql::statement& insert, int key, const device_row& row) {
    insert.reset();
    insert.bind(1, key);
    insert.bind(2, row.kind);
    insert.bind(3, row.id);
    insert.bind(4, row.uid);
    if (row.has_numbers) {
        insert.bind(5, row.pid);
        insert.bind(6, row.vid);
        // The HID device path is text and would make std::stoi throw; the other kinds hold a
        // number made by std::to_string.
        if (row.kind == hid_kind)
            insert.bind(7, row.mi);
        else
            insert.bind(7, std::stoi(row.mi));
    } else if (row.kind == hid_input_kind) {
        // An input keeps its sensor index in the pid column; read_section takes it from there.
        insert.bind(5, row.pid);
    }
    insert.step();
}

}  // namespace

// Writes all lists of the recording under one section key, in one transaction. With append the
// section must already exist and its key is reused; without it the name must be new, and a
// repeated one throws.
void recording::save(const std::string& file, const std::string& section, bool append) const {
    sql::connection db(file, sql::open_mode::read_write_create);
    LOG_WARNING("Saving recording to file, don't close the application");
    // A database without objects, such as one the open has just created, can't pass check_schema,
    // so it skips the check and gets its tables inside the transaction.
    const bool fresh = schema_is_empty(db);
    if (!fresh) check_schema(db);
    db.transaction([&] {
        if (fresh) create_tables(db);
        int key;
        if (append) {
            if (count_sections(db, section) == 0)
                throw std::runtime_error("Append record - Could not find section " + section + " in file " + file + "!");
            key = find_section_key(db, section);
        } else {
            if (count_sections(db, section) > 0) throw std::runtime_error(section_exists_error(file));
            key = next_section_key(db);
            insert_section(db, key, section);
        }

        sql::statement calls(db, CALLS_INSERT);
        for (const auto& c : calls_) insert_call(calls, key, c);

        sql::statement devices(db, DEVICE_INFO_INSERT);
        // Device changes refer to these lists through numbers in param1 to param12, so the devices
        // are written in list order. A UVC device has no id of its own; the empty text stored for
        // it is ignored on loading.
        for (const auto& d : uvc_devices_)
            insert_device_row(devices, key, {uvc_kind, "", d.unique_id, true, d.pid, d.vid, std::to_string(d.mi)});
        for (const auto& d : usb_devices_)
            insert_device_row(devices, key, {usb_kind, d.id, d.unique_id, true, d.pid, d.vid, std::to_string(d.mi)});
        for (const auto& d : hid_devices_)
            insert_device_row(devices, key,
                              {hid_kind, d.id, d.unique_id, true, parse_hex(d.pid), parse_hex(d.vid), d.device_path});
        for (const auto& s : hid_sensors_) insert_device_row(devices, key, {hid_sensor_kind, s.name, "", false, 0, 0, ""});
        for (const auto& s : hid_sensor_inputs_)
            insert_device_row(devices, key,
                              {hid_input_kind, s.name, "", false, static_cast<int>(s.index), 0, ""});

        sql::statement profiles(db, PROFILES_INSERT);
        for (const auto& p : profiles_) {
            profiles.reset();
            profiles.bind(1, key);
            // The cast to a signed number is undone on loading, so values above 2147483647
            // survive: 4294967295 is bound as -1 and cast back to 4294967295.
            const uint32_t fields[] = {p.width, p.height, p.fps, p.format};
            for (int i = 0; i < 4; ++i) profiles.bind(2 + i, static_cast<int>(fields[i]));
            profiles.step();
        }

        // Only the section key and the bytes are stored, so a blob's index after loading is set by
        // the order in which the rows come back.
        sql::statement blobs(db, BLOBS_INSERT);
        for (const auto& b : blobs_) {
            blobs.reset();
            blobs.bind(1, key);
            blobs.bind(2, b);
            blobs.step();
        }
    });
}

// Tests, without creating or changing the file, what would stop a save without append: an
// unwritable place, a foreign schema or a section name already taken.
void recording::check_new_section(const std::string& file, const std::string& section) {
    if (!file_exists(file.c_str())) {
        const auto slash = file.find_last_of('/');
        // The folder of "rec/a.db" is "rec", of "a.db" it is "."; "/a.db" is a case of its own
        // because substr(0, 0) would give an empty path.
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            throw io_exception(to_string() << "Cannot write recording file \"" << file << "\"");
        return;
    }
    // The read-only open below doesn't need write permission, so a write-protected file has to be
    // found out here.
    if (access(file.c_str(), W_OK) != 0)
        throw io_exception(to_string() << "Cannot write recording file \"" << file << "\"");
    sql::connection db(file, sql::open_mode::read_only);
    if (schema_is_empty(db)) return;
    check_schema(db);
    if (count_sections(db, section) > 0) throw std::runtime_error(section_exists_error(file));
}

std::shared_ptr<recording> recording::load(const std::string& file, const std::string& section,
                                           std::shared_ptr<replayed_event_sink> watcher) {
    if (!file_exists(file.c_str())) throw std::runtime_error("Recording file not found!");
    // The temporary connection lives until read_section returns, by which time the rows have been
    // read into the recording's own lists.
    return read_section(sql::connection(file, sql::open_mode::read_only), section, std::move(watcher));
}

std::shared_ptr<recording> recording::load(const std::vector<uint8_t>& image, const std::string& section,
                                           std::shared_ptr<replayed_event_sink> watcher) {
    return read_section(sql::connection(image), section, std::move(watcher));
}

std::shared_ptr<recording> recording::read_section(const sql::connection& db, const std::string& section,
                                                   std::shared_ptr<replayed_event_sink> watcher) {
    auto result = std::make_shared<recording>(nullptr, std::move(watcher));
    check_schema(db, "Invalid recording, missing config section!");
    sql::statement find(db, SECTIONS_FIND_BY_NAME);
    find.bind(1, section);
    if (!find.step()) throw std::runtime_error("Could not find section " + section + "!");
    const int key = find.get_int(0);

    sql::statement version(db, CONFIG_QUERY);
    version.bind(1, key);
    version.bind(2, std::string(API_VERSION_KEY));
    version.expect_row(CONFIG_TABLE, section);
    LOG_WARNING("Loaded recording from API version " << version.get_string(0));

    auto& r = *result;
    // A blank call takes index 0. Look-ups search strictly after their cursor, so a cursor at 0
    // leads on to the calls read from the file, which start at index 1.
    r.calls_.emplace_back();
    sql::statement calls(db, CALLS_SELECT_ALL);
    calls.bind(1, key);
    while (calls.step()) {
        call c;
        c.type = static_cast<call_type>(calls.get_int(1));
        c.timestamp = calls.get_double(2);
        c.entity_id = calls.get_int(3);
        c.txt = calls.get_string(4);
        int32_t* first[] = {&c.param1, &c.param2, &c.param3, &c.param4, &c.param5, &c.param6};
        for (int i = 0; i < 6; ++i) *first[i] = calls.get_int(5 + i);
        c.had_errors = calls.get_int(11) > 0;
        int32_t* second[] = {&c.param7, &c.param8, &c.param9, &c.param10, &c.param11, &c.param12};
        for (int i = 0; i < 6; ++i) *second[i] = calls.get_int(12 + i);
        // Leaves the clock at the last call's timestamp until find_call or cycle_calls sets it to
        // that of the call it hands out.
        r.clock_->store(c.timestamp);
        r.calls_.push_back(std::move(c));
    }

    sql::statement devices(db, DEVICE_INFO_SELECT_ALL);
    devices.bind(1, key);
    while (devices.step()) {
        const std::string id = devices.get_string(2), uid = devices.get_string(3);
        const int pid = devices.get_int(4), vid = devices.get_int(5);
        switch (devices.get_int(1)) {
        case uvc_kind: {
            uvc_device_info info;
            info.unique_id = uid;
            info.pid = static_cast<uint16_t>(pid);
            info.vid = static_cast<uint16_t>(vid);
            info.mi = static_cast<uint16_t>(devices.get_int(6));
            r.uvc_devices_.push_back(info);
            break;
        }
        case usb_kind: {
            usb_device_info info;
            info.id = id;
            info.unique_id = uid;
            info.pid = static_cast<uint16_t>(pid);
            info.vid = static_cast<uint16_t>(vid);
            info.mi = static_cast<uint16_t>(devices.get_int(6));
            r.usb_devices_.push_back(info);
            break;
        }
        case hid_kind:
            // vid stands before pid in this initialiser, the reverse of the column order.
            r.hid_devices_.push_back({id, to_hex_text(vid), to_hex_text(pid), uid, devices.get_string(6)});
            break;
        case hid_sensor_kind:
            r.hid_sensors_.push_back({id});
            break;
        case hid_input_kind:
            r.hid_sensor_inputs_.push_back({static_cast<uint32_t>(pid), id});
            break;
        default:
            break;
        }
    }

    sql::statement profiles(db, PROFILES_SELECT_ALL);
    profiles.bind(1, key);
    while (profiles.step())
        r.profiles_.push_back({static_cast<uint32_t>(profiles.get_int(1)), static_cast<uint32_t>(profiles.get_int(2)),
                               static_cast<uint32_t>(profiles.get_int(3)), static_cast<uint32_t>(profiles.get_int(4))});

    sql::statement blobs(db, BLOBS_SELECT_ALL);
    blobs.bind(1, key);
    while (blobs.step()) r.blobs_.push_back(blobs.get_blob(1));

    r.validate();
    return result;
}

}  // namespace platform
}  // namespace liborvix
