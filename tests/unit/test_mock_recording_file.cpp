// The call store saved as sections of the SQLite file and loaded back, read and damaged with the
// sqlite3 tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "exception-message.h"
#include "fake-time-service.h"
#include "liborvix2/ox2.h"
#include "mock/recording-schema.h"
#include "mock/recording.h"
#include "support/sqlite_cli.h"

namespace lp = liborvix::platform;
using lp::call_type;
using ox2_test::message_of;
using ox2_test::sqlite_cli;

namespace {

// Each test gets a fixture object of its own, so `file` starts as a path with nothing behind it,
// in that test's scratch folder, and the first save creates it. `folder` must stay declared above
// `file`, whose initializer calls it. The clock is a fake one standing at 100.5, which makes the
// timestamps in the expected rows exact.
struct recording_file_test : ::testing::Test {
    ox2_test::scratch_folder folder{"ox2-mock"};
    std::string file = folder.file("rec.db");
    std::shared_ptr<ox2_test::fake_time_service> clock = std::make_shared<ox2_test::fake_time_service>(100.5);

    // Runs the sqlite3 tool on the same file, so what a test reads or damages goes past the
    // recording code and does not depend on save and load agreeing with each other.
    std::string sql(const std::string& commands) const { return sqlite_cli(file, commands); }

    // A small recording with a frame, a failed call and each kind of record.
    std::shared_ptr<lp::recording> sample() const {
        // The order of the saves below fixes the call numbers that other tests spell out: after
        // loading, the device queries are calls 1 to 3, the profiles 4, the sensors 5, the frame 6
        // and the failed control 7. A call added or moved here changes those error texts and the
        // expected counts of 7 rows or 8 loaded calls.
        auto r = std::make_shared<lp::recording>(clock);
        lp::uvc_device_info uvc;
        uvc.id = "uvc-id";
        // The schema test reads these back in decimal, product before vendor: 0x1234 is 4660 and
        // 0x0B07 is 2823.
        uvc.vid = 0x0B07;
        uvc.pid = 0x1234;
        uvc.mi = 2;
        uvc.unique_id = "1-2";
        uvc.device_path = "/dev/bus/usb/001/002";
        uvc.usb_specification = lp::usb3_type;
        r->save_list(std::vector<lp::uvc_device_info>{uvc}, {0, call_type::query_uvc_devices});
        // Vendor and product are hex text here but numbers in the file: "1a2b" is stored as 6699
        // and "00F0" as 240.
        r->save_list(std::vector<lp::hid_device_info>{{"hid-id", "1a2b", "00F0", "1-2", "/sys/hid/0"}},
                     {0, call_type::query_hid_devices});
        r->save_list(std::vector<lp::usb_device_info>{{"usb-id", 1, 2, 3, "1-3", lp::usb2_type}},
                     {0, call_type::query_usb_devices});
        r->save_stream_profiles({{640, 480, 30, 0x59555956}}, {1, call_type::probe_and_commit});
        r->save_hid_sensors({{"accel"}, {"gyro"}}, {2, call_type::hid_get_sensors});
        const uint8_t pixels[] = {1, 2, 3, 4};
        const int blob = r->save_blob(pixels, sizeof pixels);
        // param2 names the pixel blob, param4 gives the size in bytes and param5 names the
        // metadata blob; one blob of 4 bytes serves for both. param3 tells how the pixels are
        // kept: the damage table further down uses 0 for a blank frame and 2 for a compressed one.
        r->add_call({1, call_type::uvc_frame}, [&](lp::call& c) {
            c.param1 = blob, c.param2 = blob, c.param3 = 1, c.param4 = 4, c.param5 = blob;
        });
        // Moves the last call to 105.5, so that tests can tell its time from that of the six
        // before it.
        clock->advance(5);
        r->add_call({1, call_type::set_pu}, [](lp::call& c) {
            c.had_errors = true;
            c.txt = "refused";
        });
        return r;
    }
};

// What a mock context on the file says: it must give no context and the error's text.
std::string mock_refusal(const std::string& file, const char* section) {
    ox2_error* e = nullptr;
    ox2_context* ctx = ox2_create_mock_context(OX2_API_VERSION, file.c_str(), section, &e);
    EXPECT_EQ(ctx, nullptr);
    // EXPECT_EQ does not end the function, so a context created against expectation is still
    // released here.
    ox2_delete_context(ctx);
    // The text is copied into a string before the error is freed. A missing error shows up as "(no
    // error)" in the caller's comparison.
    std::string text = e ? ox2_get_error_message(e) : "(no error)";
    ox2_free_error(e);
    return text;
}

}  // namespace

TEST_F(recording_file_test, SchemaSectionAndConfigAreWhatTheToolReads) {
    sample()->save(file, "s1", false);
    // SQLite keeps the text of each CREATE statement and .schema prints it with a semicolon added,
    // so this covers both the wording of the tables and the order in which save creates them.
    EXPECT_EQ(sql(".schema"), std::string(lp::SECTIONS_CREATE) + ";\n" + lp::CONFIG_CREATE + ";\n" +
                                      lp::CALLS_CREATE + ";\n" + lp::DEVICE_INFO_CREATE + ";\n" + lp::BLOBS_CREATE +
                                      ";\n" + lp::PROFILES_CREATE + ";\n");
    EXPECT_EQ(sql("SELECT * FROM ox_sections;"), "1|s1\n");
    EXPECT_EQ(sql("SELECT key, value FROM ox_config WHERE key = 'api_version';"), "api_version|2.12.0\n");
    const auto created = sql("SELECT value FROM ox_config WHERE key = 'created_at';");
    // The time of saving varies, so only its form is checked: date parts joined by hyphens, time
    // parts by underscores, with room for a leap second and the newline the tool prints.
    EXPECT_TRUE(::testing::internal::RE::FullMatch(created, "20[0-9][0-9]-[01][0-9]-[0-3][0-9]-[0-2][0-9]_[0-5][0-9]_[0-6][0-9]\n"))
            << created;
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    // Seven rows, one for each call in the order added. The eighth call seen after loading is
    // therefore not in the file but made by load.
    EXPECT_EQ(sql("SELECT type, timestamp, entity_id, txt, had_errors FROM ox_calls;"),
              "1|100.5|0||0\n26|100.5|0||0\n2|100.5|0||0\n19|100.5|1||0\n32|100.5|2||0\n24|100.5|1||0\n"
              "12|105.5|1|refused|1\n");
    // Rows come grouped by record type, not in the order saved: UVC, USB, HID, then sensors. A HID
    // device has its path in the mi column, and the UVC row leaves the id blank.
    EXPECT_EQ(sql("SELECT type, id, uid, pid, vid, mi FROM ox_device_info;"),
              "0||1-2|4660|2823|2\n1|usb-id|1-3|2|1|3\n2|hid-id|1-2|240|6699|/sys/hid/0\n3|accel||||\n3|gyro||||\n");
    EXPECT_EQ(sql("SELECT width, height, fps, fourcc FROM ox_profile;"), "640|480|30|1498765654\n");
    EXPECT_EQ(sql("SELECT hex(data) FROM ox_blobs;"), "01020304\n");
}

TEST_F(recording_file_test, LoadingGivesTheSectionBackInOrder) {
    auto original = sample();
    original->save(file, "s1", false);
    // A second section in the same file shows that load picks its rows by section: rows leaking
    // from one to the other would upset the counts below.
    lp::recording(clock).save(file, "empty", false);
    auto r = lp::recording::load(file, "s1");
    // Load puts one call of type none at index 0, so recorded call i is found at i + 1.
    ASSERT_EQ(r->call_count(), original->call_count() + 1);
    EXPECT_EQ(r->call_at(0).type, call_type::none);
    for (size_t i = 0; i < original->call_count(); ++i) {
        const auto &a = original->call_at(i), &b = r->call_at(i + 1);
        EXPECT_EQ(b.type, a.type);
        EXPECT_EQ(b.entity_id, a.entity_id);
        EXPECT_EQ(b.timestamp, a.timestamp);
        EXPECT_EQ(b.txt, a.txt);
        EXPECT_EQ(b.had_errors, a.had_errors);
        // For list calls and frames these hold ranges and blob indexes, so a changed value would
        // point the call at the wrong records.
        EXPECT_EQ(std::tie(b.param1, b.param2, b.param3, b.param4, b.param5),
                  std::tie(a.param1, a.param2, a.param3, a.param4, a.param5));
    }
    // Before any look-up the store shows the time of its last call; a section without calls gives
    // 0.0, as checked further down.
    EXPECT_EQ(r->get_time(), 105.5);
    ASSERT_EQ(r->uvc_records().size(), 1u);
    const auto& uvc = r->uvc_records()[0];
    // These three do not survive the file: sample() sets them all, yet they come back as empty
    // texts and usb_undefined.
    EXPECT_EQ(uvc.id, "");
    EXPECT_EQ(uvc.device_path, "");
    EXPECT_EQ(uvc.usb_specification, lp::usb_undefined);
    EXPECT_EQ(std::tie(uvc.vid, uvc.pid, uvc.mi, uvc.unique_id),
              std::make_tuple(uint16_t(0x0B07), uint16_t(0x1234), uint16_t(2), std::string("1-2")));
    ASSERT_EQ(r->hid_records().size(), 1u);
    EXPECT_EQ(r->hid_records()[0].vid, "1a2b");
    // The stored number 240 is turned back into four lower-case hex digits, so the "00F0" of
    // sample() returns as "00f0".
    EXPECT_EQ(r->hid_records()[0].pid, "00f0");
    EXPECT_EQ(r->hid_records()[0].device_path, "/sys/hid/0");
    ASSERT_EQ(r->usb_records().size(), 1u);
    EXPECT_EQ(r->usb_records()[0].id, "usb-id");
    EXPECT_EQ(r->hid_sensors().size(), 2u);
    EXPECT_EQ(r->profiles().size(), 1u);
    EXPECT_EQ(r->blob(0), (std::vector<uint8_t>{1, 2, 3, 4}));

    auto empty = lp::recording::load(file, "empty");
    EXPECT_EQ(empty->call_count(), 1u);
    EXPECT_EQ(empty->get_time(), 0.0);
    EXPECT_EQ(empty->blob_count(), 0u);
}

TEST_F(recording_file_test, AnEmptyStoreIsOneSectionAndTwoConfigRows) {
    lp::recording(clock).save(file, "s1", false);
    // One section row and the two config rows, api_version and created_at, make 3; the other four
    // tables exist but stay empty.
    EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM ox_sections) + (SELECT COUNT(*) FROM ox_config) + "
                  "(SELECT COUNT(*) FROM ox_calls) + (SELECT COUNT(*) FROM ox_device_info) + "
                  "(SELECT COUNT(*) FROM ox_blobs) + (SELECT COUNT(*) FROM ox_profile);"),
              "3\n");
}

TEST_F(recording_file_test, NewSectionsTakeTheNextKeyAndNeverOverwrite) {
    lp::recording(clock).save(file, "a", false);
    sample()->save(file, "b", false);
    EXPECT_EQ(sql("SELECT * FROM ox_sections;"), "1|a\n2|b\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM ox_calls WHERE section = 2;"), "7\n");
    EXPECT_EQ(lp::recording::load(file, "a")->call_count(), 1u);

    // The three refusals below must leave the file as it was, byte for byte. Without appending, a
    // name already there is refused; with appending, an unknown name is refused rather than
    // created.
    const auto before = ox2_test::read_file(file);
    EXPECT_EQ(message_of([&] { sample()->save(file, "a", false); }),
              "Append record - can't save over existing section in file " + file + "!");
    EXPECT_EQ(message_of([&] { lp::recording::check_new_section(file, "b"); }),
              "Append record - can't save over existing section in file " + file + "!");
    EXPECT_EQ(message_of([&] { sample()->save(file, "c", true); }),
              "Append record - Could not find section c in file " + file + "!");
    EXPECT_EQ(ox2_test::read_file(file), before);

    // Keys follow the largest one, not the count: 1 and 3 give 4.
    sql("UPDATE ox_sections SET key = 3 WHERE key = 2;");
    lp::recording(clock).save(file, "d", false);
    EXPECT_EQ(sql("SELECT key FROM ox_sections WHERE name = 'd';"), "4\n");
}

TEST_F(recording_file_test, AppendingAddsRowsToTheNamedSection) {
    lp::recording(clock).save(file, "a", false);
    // The last argument asks for appending: the seven calls go under key 1, which "a" already has,
    // and no second section row appears.
    sample()->save(file, "a", true);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM ox_sections;"), "1\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM ox_calls WHERE section = 1;"), "7\n");
}

TEST_F(recording_file_test, NamesAndTextsAreBoundNeverSpliced) {
    // Spliced between quotes into an INSERT, this text would end the literal and drop ox_calls. It
    // serves both as section name and as call text, and must come back unchanged from each.
    const std::string hostile = "x'); DROP TABLE ox_calls; --";
    auto r = std::make_shared<lp::recording>(clock);
    r->add_call({0, call_type::get_device_location}, [&](lp::call& c) { c.txt = hostile; });
    r->save(file, hostile, false);
    EXPECT_EQ(sql("SELECT name FROM ox_sections;"), hostile + "\n");
    EXPECT_EQ(lp::recording::load(file, hostile)->call_at(1).txt, hostile);
}

TEST_F(recording_file_test, FileNamesAreNeverUris) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // SQLite takes a name as a URI only if it begins with "file:", so no folder can stand before
    // it and the test moves into the scratch folder instead. The working directory belongs to the
    // whole process, hence the way back before the last check.
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    // Read as a URI, this would open a database in memory and leave no file. Read as a plain name,
    // it creates a file called exactly that, where load finds the 7 calls and adds its leading
    // one.
    const std::string uri = "file:rec.db?mode=memory";
    sample()->save(uri, "s1", false);
    EXPECT_EQ(lp::recording::load(uri, "s1")->call_count(), 8u);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(ox2_test::path_exists(folder.file(uri)));
}

TEST_F(recording_file_test, EmptyListsStillAddTheirCall) {
    lp::recording r(clock);
    r.save_stream_profiles({}, {3, call_type::get_profiles});
    ASSERT_EQ(r.call_count(), 1u);
    // A list call stores its records as a range from param1 up to, but not including, param2, so
    // equal ends mean an empty list.
    EXPECT_EQ(r.call_at(0).param1, r.call_at(0).param2);
    EXPECT_EQ(r.call_at(0).entity_id, 3);
}

TEST_F(recording_file_test, AClosedRecordingKeepsNothingMore) {
    lp::recording r(clock);
    r.add_call({0, call_type::lock});
    r.close();
    // add_call must still return a call that can be written to, since callers set fields through
    // it; the assignment lands in a call the store does not count.
    r.add_call({0, call_type::unlock}).param1 = 5;
    // Where an open store returns the index of the blob, -1 says that nothing was kept.
    EXPECT_EQ(r.save_blob("ab", 2), -1);
    r.save_hid_sensors({{"accel"}}, {1, call_type::hid_get_sensors});
    EXPECT_EQ(r.call_count(), 1u);
    EXPECT_TRUE(r.hid_sensors().empty());
}

TEST_F(recording_file_test, LoadingRefusesWhatIsNoRecording) {
    EXPECT_EQ(message_of([&] { lp::recording::load(file, "s1"); }), "Recording file not found!");
    // Opening a missing file with SQLite creates it by default, so this makes sure that a failed
    // load leaves no empty file behind.
    EXPECT_FALSE(ox2_test::path_exists(file));

    ox2_test::write_file(file, "just some text, long enough to be read as a header of a database file\n");
    EXPECT_EQ(mock_refusal(file, "s1"), "file is not a database");

    std::remove(file.c_str());
    sample()->save(file, "s1", false);
    EXPECT_EQ(message_of([&] { lp::recording::load(file, "s2"); }), "Could not find section s2!");
    // The section row stays, so the name is still found and the load fails one step later, at the
    // config row.
    sql("DELETE FROM ox_config WHERE key = 'api_version';");
    EXPECT_EQ(message_of([&] { lp::recording::load(file, "s1"); }), "Invalid recording, no ox_config row for section s1");
}

TEST_F(recording_file_test, AFileHeldInMemoryLoadsAsItDoesFromDisk) {
    // Each entry brings the file into one state. The test asks only that both forms of load, by
    // path and from bytes, agree, so the table needs no expected texts.
    struct content {
        const char* name;
        std::function<void()> make;
    };
    const content contents[] = {
            {"a recording", [&] { sample()->save(file, "s1", false); }},
            {"an empty file", [&] { ox2_test::write_file(file, ""); }},
            {"text", [&] { ox2_test::write_file(file, std::string(200, 'x')); }},
            {"a trigger", [&] {
                 sample()->save(file, "s1", false);
                 sql("CREATE TRIGGER t1 AFTER INSERT ON ox_calls BEGIN DELETE FROM ox_blobs; END;");
             }},
            {"another section only", [&] { sample()->save(file, "s2", false); }},
            {"cut short", [&] {
                 sample()->save(file, "s1", false);
                 ox2_test::write_file(file, ox2_test::read_file(file).substr(0, 1500));
             }},
    };
    for (const auto& c : contents) {
        SCOPED_TRACE(c.name);
        std::remove(file.c_str());
        c.make();
        const auto text = ox2_test::read_file(file);
        const std::vector<uint8_t> image(text.begin(), text.end());
        // A load that throws leaves its count at 0, so for refused contents the comparison rests
        // on the error texts.
        size_t from_disk = 0, from_memory = 0;
        const auto on_disk = message_of([&] { from_disk = lp::recording::load(file, "s1")->call_count(); });
        const auto in_memory = message_of([&] { from_memory = lp::recording::load(image, "s1")->call_count(); });
        EXPECT_EQ(in_memory, on_disk);
        EXPECT_EQ(from_memory, from_disk);
        EXPECT_EQ(std::string(image.begin(), image.end()), text) << "read in place, never written";
    }
    // Zero bytes count as an empty database, hence the complaint about a missing table and not
    // about the format. The loop only compares the two loads with each other; the wording is
    // pinned here.
    EXPECT_EQ(message_of([&] { lp::recording::load(std::vector<uint8_t>{}, "s1"); }),
              "Invalid recording, missing config section!");
}

TEST_F(recording_file_test, TheSchemaMustBeExactlyTheRecordingsOwn) {
    struct damage {
        const char* name;
        const char* sql;
        const char* error;
    };
    // The skip in the loop compares pointers, not text, so entries must use this very variable: a
    // literal with the same words may have another address and would not be skipped.
    const char* const missing_config = "Invalid recording, missing config section!";
    const damage damages[] = {
            {"config dropped", "DROP TABLE ox_config;", missing_config},
            {"config dropped behind a table of its own", "CREATE TABLE notes(x); DROP TABLE ox_config;",
             missing_config},
            {"config of another shape", "DROP TABLE ox_config; CREATE TABLE ox_config(x);",
             "Invalid recording, unexpected database schema: table ox_config"},
            {"a trigger", "CREATE TRIGGER t1 AFTER INSERT ON ox_calls BEGIN DELETE FROM ox_blobs; END;",
             "Invalid recording, unexpected database schema: trigger t1"},
            {"calls as a view",
             "DROP TABLE ox_calls; CREATE VIEW ox_calls AS SELECT * FROM ox_config;",
             "Invalid recording, unexpected database schema: view ox_calls"},
            {"calls with an extra column", "ALTER TABLE ox_calls ADD COLUMN extra NUMBER;",
             "Invalid recording, unexpected database schema: table ox_calls"},
            {"a table of its own", "CREATE TABLE notes(x);", "Invalid recording, unexpected database schema: table notes"},
            {"an index of its own", "CREATE INDEX by_type ON ox_calls(type);",
             "Invalid recording, unexpected database schema: index by_type"},
            {"profiles missing", "DROP TABLE ox_profile;",
             "Invalid recording, unexpected database schema: table ox_profile"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        // Saving "s1" into the file of the round before would be refused as an existing section,
        // and the old damage would still be there.
        std::remove(file.c_str());
        sample()->save(file, "s1", false);
        ASSERT_EQ(sql(d.sql), "");
        EXPECT_EQ(mock_refusal(file, "s1"), d.error);
        if (d.error == missing_config) continue;  // saving names the missing table instead
        // A damaged file must also refuse a new section, with the same text as loading gives, both
        // in save and in the check that can be made ahead of it, and keep its bytes.
        const auto before = ox2_test::read_file(file);
        EXPECT_EQ(message_of([&] { sample()->save(file, "s2", false); }), d.error);
        EXPECT_EQ(message_of([&] { lp::recording::check_new_section(file, "s2"); }), d.error);
        EXPECT_EQ(ox2_test::read_file(file), before);
    }
}

TEST_F(recording_file_test, LoadingChecksEveryCallAgainstItsListsAndBlobs) {
    // The statements pick a call by its type alone, which works because sample() records just one
    // call of each type.
    struct damage {
        const char* name;
        const char* sql;
        const char* error;
    };
    // Call 6 is the frame (entity 1), call 1 the UVC query (entity 0); blob 0 holds 4 bytes.
    const damage damages[] = {
            {"pixel blob far out", "UPDATE ox_calls SET param2 = 1000000000 WHERE type = 24;",
             "Invalid recording, call 6 (type 24, entity 1): param2 names blob 1000000000 of 1"},
            {"range past its list", "UPDATE ox_calls SET param2 = 5 WHERE type = 1;",
             "Invalid recording, call 1 (type 1, entity 0): range 0..5 past its list of 1"},
            {"negative range", "UPDATE ox_calls SET param1 = -1 WHERE type = 19;",
             "Invalid recording, call 4 (type 19, entity 1): range -1..1 past its list of 1"},
            {"huge blank frame", "UPDATE ox_calls SET param3 = 0, param4 = 2147483647 WHERE type = 24;",
             "Invalid recording, call 6 (type 24, entity 1): frame size 2147483647 above 16777216"},
            {"negative size", "UPDATE ox_calls SET param4 = -4 WHERE type = 24;",
             "Invalid recording, call 6 (type 24, entity 1): negative size -4"},
            {"compressed past 16 MiB",
             // 33100 records "AAAA" with a count of 127 expand to 16814800 bytes.
             "INSERT INTO ox_blobs VALUES(1, CAST(replace(hex(zeroblob(33100)), '00', 'AAAA' || char(127)) AS BLOB));"
             "UPDATE ox_calls SET param3 = 2, param2 = 1 WHERE type = 24;",
             "Invalid recording, call 6 (type 24, entity 1): frame size 16814800 above 16777216"},
            {"300 metadata bytes",
             "INSERT INTO ox_blobs VALUES(1, zeroblob(300)); UPDATE ox_calls SET param5 = 1 WHERE type = 24;",
             "Invalid recording, call 6 (type 24, entity 1): metadata size 300 above 255"},
    };
    // In the compressed case hex() turns 33100 zero bytes into as many "00" pairs, each replaced
    // by four letters and a count byte. A count of 127 stands for 128 copies of 4 bytes, and 33100
    // * 128 * 4 = 16814800, which is 37584 above the limit although the blob itself has only
    // 165500 bytes. The limit thus applies to the expanded size. Inserted blobs come after blob 0,
    // so index 1 names them.
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        std::remove(file.c_str());
        sample()->save(file, "s1", false);
        sql(d.sql);
        EXPECT_EQ(mock_refusal(file, "s1"), d.error);
    }
    // A failed call is not checked: its parameters mean nothing.
    std::remove(file.c_str());
    sample()->save(file, "s1", false);
    sql("UPDATE ox_calls SET param2 = 99 WHERE type = 12;");
    EXPECT_NO_THROW(lp::recording::load(file, "s1"));
}
