/*
 * Plays a recording bag back: opens and checks the file, describes the device, and hands out
 * frames, option changes and notifications one at a time in order of bag time. The position is
 * shared state in bag_state: samples_view and cursor say what comes next, last_read_time and
 * read_at_last_time say what has gone out. Enabling or disabling streams and seeking build a new
 * view and install it through replace_view, and read_next_data walks it. reset() leaves
 * samples_view null, and cursor may be used only while that view is set. bag_call gives callers
 * one kind of error for whatever the file makes fail.
 */
#include "media/ros/ros-reader.h"

#include <cerrno>
#include <cstdlib>

#include "media/ros/bag-structure.h"
#include "media/ros/legacy-file-format.h"
#include "media/ros/md-constant-parser.h"
#include "media/ros/ros-reader-state.h"
#include "media/ros/topic-queries.h"

namespace liborvix {

using device_serializer::nanoseconds;
using device_serializer::serialized_data;
using device_serializer::stream_identifier;

ros::Time to_ros_time(bag_time t) { return ros::Time(t.sec, t.nsec); }
bag_time from_ros_time(const ros::Time& t) { return {t.sec, t.nsec}; }
nanoseconds file_time_of(const rosbag::MessageInstance& m) { return to_file_time(from_ros_time(m.getTime())); }

// Also reads hexadecimal floating text, the form the writer gives "frame_timestamp": 0x1.9p+3
// gives 12.5. std::stod stops at the first character it cannot use, so trailing text is ignored,
// and a failed read leaves `out` as it was.
template <>
bool safe_convert<double>(const std::string& text, double& out) {
    try {
        out = std::stod(text);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR(e.what());
        return false;
    }
}

// Reads decimal digits up to the first other character, so "12.7" gives 12. Text without a leading
// number, or a number beyond long long, makes std::stoll throw, which ends in false with `out`
// unchanged.
template <>
bool safe_convert<long long>(const std::string& text, long long& out) {
    try {
        out = std::stoll(text);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR(e.what());
        return false;
    }
}

namespace {

// What the file makes fail (the bag library, a text that names nothing, a number that does not
// read) as the library's own io error, its text kept; the library's own errors pass unchanged.
template <class F>
auto bag_call(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const liborvix_exception&) {
        throw;
    } catch (const std::exception& e) {
        throw io_exception(e.what());
    }
}

// What reset() compares to tell whether the file has changed since its last structure check. A
// failed stat gives all zeros; reset() takes inode 0 as unknown and checks the file again.
file_identity identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}


// Device-level records (all-ones sensor index) belong to no sensor: they stay out of the samples.
template <class Query>
struct sensor_level : Query {
    using Query::Query;
    bool operator()(const rosbag::ConnectionInfo* c) const {
        return c->topic.find("/sensor_4294967295/") == std::string::npos && Query::operator()(c);
    }
};

// Types are told apart by MD5 sum, not by name. The writer spreads a pose over Transform, Accel
// and Twist messages, of which the Transform alone counts as a frame here.
bool is_frame_message(const rosbag::MessageInstance& m) {
    return is_type<sensor_msgs::Image>(m) || is_type<sensor_msgs::Imu>(m) || is_type<orvix_legacy_msgs::pose>(m) ||
           is_type<geometry_msgs::Transform>(m);
}

}  // namespace

// The current topic is preferred and the legacy one read only when the current one is empty, so a
// file holding both counts as current. Each topic has its own range: 2 and up on the current one,
// at most 1 on the legacy one. The first message on the topic decides. The runtime_errors thrown
// here leave reset() as io_exception, through its bag_call.
uint32_t ros_reader::bag_state::read_file_version(const rosbag::Bag& bag) {
    const std::string topic = ros_topic::file_version_topic();
    const std::string legacy_topic = "/FILE_VERSION";
    rosbag::View view(bag, rosbag::TopicQuery(topic));
    rosbag::View legacy_view(bag, rosbag::TopicQuery(legacy_topic));
    if (view.size() == 0 && legacy_view.size() == 0)
        throw io_exception("Invalid file format, file does not contain topic \"" + topic + "\" nor \"" + legacy_topic +
                           "\"");
    if (view.size() > 0) {
        const uint32_t version = instantiate_msg<std_msgs::UInt32>(*view.begin())->data;
        if (version < 2) throw std::runtime_error("Unsupported file version \"" + std::to_string(version) + "\"");
        return version;
    }
    const uint32_t version = instantiate_msg<std_msgs::UInt32>(*legacy_view.begin())->data;
    if (version > 1) throw std::runtime_error("Unsupported legacy file version \"" + std::to_string(version) + "\"");
    return version;
}

// The span between the first and the last frame, with options and notifications left out: frames
// from 2 s to 12 s give 10 s. A single frame gives zero, just as a file without frames does.
nanoseconds ros_reader::bag_state::get_file_duration(const rosbag::Bag& bag, uint32_t version) {
    std::unique_ptr<rosbag::View> view = version == 1
                                             ? std::make_unique<rosbag::View>(bag, legacy_file_format::FrameQuery())
                                             : std::make_unique<rosbag::View>(bag, FrameQuery());
    if (view->size() == 0) return nanoseconds(0);  // no frames: nothing to play
    const ros::Duration length = view->getEndTime() - view->getBeginTime();
    return nanoseconds(static_cast<uint64_t>(length.toNSec()));
}

// Looks at all records, not at frames alone, so a seek may go past the last frame to a later
// option or notification.
nanoseconds ros_reader::bag_state::get_last_record_time(const rosbag::Bag& bag) {
    rosbag::View view(bag);
    if (view.size() == 0) return nanoseconds(0);
    return to_file_time(from_ros_time(view.getEndTime()));
}

// One entry per connection, so a topic can be listed more than once. A null view gives an empty
// list.
std::vector<std::string> ros_reader::bag_state::get_topics(rosbag::View* view) {
    std::vector<std::string> topics;
    if (!view) return topics;
    for (const auto* connection : view->getConnections()) topics.push_back(connection->topic);
    return topics;
}

// A rebuilt view may begin before the time of the last message read (a stream enabled then
// begins with its frame in force): the messages read at that time are skipped when it comes.
void ros_reader::bag_state::replace_view(std::unique_ptr<rosbag::View> view, bool skip_read) {
    samples_view = std::move(view);
    cursor = samples_view->begin();
    enabled_topics = get_topics(samples_view.get());
    to_skip.clear();
    // If two messages of a topic were read at 5 s, its count in to_skip starts at 2 and
    // read_next_data passes over that many at 5 s. The count goes down in this copy, not in
    // read_at_last_time, so a second rebuild with no reading in between gets the full list again.
    if (skip_read) {
        skip_time = last_read_time;
        to_skip = read_at_last_time;
    }
}

void ros_reader::bag_state::begin_reading_at(const ros::Time& t) {
    last_read_time = t;
    read_at_last_time.clear();
}

ros::Time ros_reader::bag_state::frame_in_force_since(const stream_identifier& id, const ros::Time& position) const {
    // Reading has not gone past the start, so no earlier frame can be in force. This also keeps
    // the range below from ending before it begins.
    if (position <= first_sample_time) return position;
    std::unique_ptr<rosbag::View> frames =
            legacy() ? std::make_unique<rosbag::View>(bag, legacy_file_format::StreamQuery(id), first_sample_time, position)
                     : std::make_unique<rosbag::View>(bag, StreamQuery(id), first_sample_time, position);
    // The view runs in time order, so the last assignment wins: with frames at 1 s, 2 s and 4 s
    // and a position of 3 s, the result is 2 s.
    ros::Time in_force = position;
    for (auto it = frames->begin(); it != frames->end(); ++it) in_force = it->getTime();
    return in_force;
}

// The parser map has to be in place before reset(), which hands it to the frame source, and
// reset() has to come before the two time queries, which need the open bag and version_. A
// standard exception from any of these steps leaves as one io_exception with the common prefix.
ros_reader::ros_reader(const std::string& file, const std::shared_ptr<context>& ctx)
    : file_path_(file), state_(std::make_unique<bag_state>()), context_(ctx) {
    state_->metadata_parsers = md_constant_parser::metadata_parser_map();
    try {
        reset();
        total_duration_ = bag_call([&] { return bag_state::get_file_duration(state_->bag, version_); });
        last_record_time_ = bag_call([&] { return bag_state::get_last_record_time(state_->bag); });
    } catch (const std::exception& e) {
        throw io_exception(std::string("Failed to create ros reader: ") + e.what());
    }
}

ros_reader::~ros_reader() {
    // The view refers to the bag, so it goes before the bag is closed.
    state_->samples_view.reset();
    try {
        close_bag(state_->bag);
    } catch (const std::exception& e) {
        // Logged and not passed on: an exception leaving a destructor would end the process.
        LOG_ERROR("Failed to close recording file \"" << file_path_ << "\": " << e.what());
    }
}

// Reopens the bag and reads version and initial description afresh. No view is left, so
// read_next_data reports end of file until one is built. The version is read before the frame
// source is made, because the source's argument depends on it.
void ros_reader::reset() {
    bag_call([&] {
        state_->samples_view.reset();
        close_bag(state_->bag);
        // The bag library trusts the file's lengths and offsets: check them first, once per
        // version of the file.
        const file_identity identity = identity_of(file_path_);
        if (!(identity == state_->checked_file) || identity.inode == 0) {
            check_bag_structure(file_path_);
            // Stored only after the check has passed, so a file that fails it is checked again at
            // the next reset().
            state_->checked_file = identity;
        }
        open_bag(state_->bag, file_path_, rosbag::BagMode::Read);
        rosbag::View everything(state_->bag);
        const auto topics = bag_state::get_topics(&everything);
        state_->topics = std::set<std::string>(topics.begin(), topics.end());
        version_ = bag_state::read_file_version(state_->bag);
        state_->version = version_;
        state_->source = std::make_shared<frame_source>(version_ == 1 ? 128 : 32);
        state_->source->init(state_->metadata_parsers);
        initial_description_ = state_->read_device_description({}, nanoseconds(0), true);
    });
}

device_serializer::device_snapshot ros_reader::query_device_description(const nanoseconds& time) {
    return bag_call([&] { return state_->read_device_description(initial_description_, time, false); });
}

// The streams already read go on from the next unread message; a stream enabled while reading
// begins with its frame in force where reading stands (its last one at or before that time), so
// a sensor opened just after another started reading misses none of its frames.
void ros_reader::enable_stream(const std::vector<stream_identifier>& stream_ids) {
    bag_call([&] {
        auto& s = *state_;
        ros::Time start = first_sample_time;
        if (!s.samples_view) {
            // No view yet, as after opening or reset(): option and notification topics are taken
            // in from the start, whichever streams were asked for. Later calls carry them over
            // through `topics`.
            s.samples_view = std::make_unique<rosbag::View>(s.bag, FalseQuery());
            s.samples_view->addQuery(s.bag, sensor_level<OptionsQuery>(), start);
            s.samples_view->addQuery(s.bag, sensor_level<NotificationsQuery>(), start);
            s.cursor = s.samples_view->begin();
            s.begin_reading_at(start);
        } else if (s.cursor != s.samples_view->end()) {
            // Topics already in the view resume at the next unread message. If A and B both have a
            // message at 5 s and only A's was read, the new view holds both again, and the skip
            // list drops A's.
            start = s.cursor->getTime();
        } else {
            s.begin_reading_at(start);  // from the beginning again
        }
        const auto topics = bag_state::get_topics(s.samples_view.get());
        auto view = std::make_unique<rosbag::View>(s.bag, FalseQuery());
        for (const auto& id : stream_ids) {
            // With the last message read at 5 s and the next one due at 6 s, a stream whose last
            // frame is at 4 s joins from 4 s while the other topics resume at 6 s.
            const ros::Time from = std::min(start, s.frame_in_force_since(id, s.last_read_time));
            if (s.legacy())
                view->addQuery(s.bag, legacy_file_format::StreamQuery(id), from);
            else
                view->addQuery(s.bag, StreamQuery(id), from);
        }
        for (const auto& topic : topics) view->addQuery(s.bag, rosbag::TopicQuery(topic), start);
        s.replace_view(std::move(view), true);
    });
}

void ros_reader::disable_stream(const std::vector<stream_identifier>& stream_ids) {
    bag_call([&] {
        auto& s = *state_;
        if (!s.samples_view) return;
        // With nothing left to read, the remaining topics restart at the old view's end time, and
        // messages already read at that time are skipped.
        const ros::Time current = s.cursor != s.samples_view->end() ? s.cursor->getTime() : s.samples_view->getEndTime();
        // The prefix is matched with a slash on each side, so it is not found in a longer name
        // that merely begins with it. In version 1 files the FrameInfoExt topics go out together
        // with the stream's frames.
        auto belongs_to_disabled = [&](const std::string& topic) {
            for (const auto& id : stream_ids) {
                if (s.legacy()) {
                    try {
                        if (legacy_file_format::StreamQuery(id).matches(topic) ||
                            legacy_file_format::FrameInfoExt(id).matches(topic))
                            return true;
                    } catch (const io_exception&) {  // a stream the first layout cannot name has no topics
                    }
                } else if (topic.find("/" + ros_topic::stream_full_prefix(id) + "/") != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        auto view = std::make_unique<rosbag::View>(s.bag, FalseQuery());
        for (const auto& topic : bag_state::get_topics(s.samples_view.get()))
            if (!belongs_to_disabled(topic)) view->addQuery(s.bag, rosbag::TopicQuery(topic), current);
        s.replace_view(std::move(view), true);
    });
}

std::shared_ptr<serialized_data> ros_reader::read_next_data() {
    return bag_call([&]() -> std::shared_ptr<serialized_data> {
        auto& s = *state_;
        // Messages a rebuilt view holds again at its start time were delivered already.
        while (s.samples_view && s.cursor != s.samples_view->end() && !s.to_skip.empty() &&
               s.cursor->getTime() == s.skip_time) {
            // Only messages at skip_time get here, so earlier ones, such as a new stream's frame
            // in force, are delivered. A topic with no count left has something unread at this
            // time, which ends the skipping for this call.
            auto it = s.to_skip.find(s.cursor->getTopic());
            if (it == s.to_skip.end()) break;
            if (--it->second == 0) s.to_skip.erase(it);
            ++s.cursor;
        }
        if (!s.samples_view || s.cursor == s.samples_view->end()) {
            LOG_DEBUG("End of file reached");
            return std::make_shared<device_serializer::serialized_end_of_file>();
        }
        // Copied before the cursor moves, since the iterator owns the instance it refers to.
        rosbag::MessageInstance m = *s.cursor;
        // Cursor and counts move on before the message is decoded, so one that throws is not met
        // again: the next call takes the message after it.
        ++s.cursor;
        if (m.getTime() != s.last_read_time) {
            s.last_read_time = m.getTime();
            s.read_at_last_time.clear();
        }
        ++s.read_at_last_time[m.getTopic()];

        if (is_frame_message(m)) {
            LOG_DEBUG("Next message is a frame");
            return s.create_frame(m);
        }
        if (version_ >= 3 && is_type<std_msgs::Float32>(m)) {
            LOG_DEBUG("Next message is an option");
            auto option = s.create_option(m);
            return std::make_shared<device_serializer::serialized_option>(
                file_time_of(m), ros_topic::get_sensor_identifier(m.getTopic()), option.first, option.second);
        }
        if (version_ >= 3 && is_type<orvix_msgs::Notification>(m)) {
            LOG_DEBUG("Next message is a notification");
            return std::make_shared<device_serializer::serialized_notification>(
                file_time_of(m), ros_topic::get_sensor_identifier(m.getTopic()), s.create_notification(m));
        }
        const std::string text = "Unknown message type: " + m.getDataType() + "(Topic: " + m.getTopic() + ")";
        LOG_ERROR(text);
        throw invalid_value_exception(text);
    });
}

// The duration is the span from the first frame to the last, while times (and the position a
// playback device reports) count from the start of the recording: the limit is the last record.
void ros_reader::seek_to_time(const nanoseconds& time) {
    if (time > last_record_time_)
        throw invalid_value_exception("Requested time is out of playback length. (Requested = " +
                                      std::to_string(time.count()) + ", Duration = " +
                                      std::to_string(total_duration_.count()) + ")");
    bag_call([&] {
        auto& s = *state_;
        const ros::Time start = to_ros_time(to_seek_bag_time(time));
        auto view = std::make_unique<rosbag::View>(s.bag, FalseQuery());
        for (const auto& topic : s.enabled_topics) view->addQuery(s.bag, rosbag::TopicQuery(topic), start);
        const auto topics = s.enabled_topics;
        // No skip list here: messages at the target time are delivered even if they were read
        // before the seek.
        s.replace_view(std::move(view), false);
        s.begin_reading_at(start);
        s.enabled_topics = topics;  // a view over topics without messages there lists fewer
    });
}

// Works in two passes: the first notes topic and time of each stream's last image or motion
// message up to seek_time, the second builds frames from just those, so the ones passed over are
// not decoded. Pose messages are left out, and a stream with nothing up to that time is absent
// from the result. The view and cursor of read_next_data are not touched.
std::vector<std::shared_ptr<serialized_data>> ros_reader::fetch_last_frames(const nanoseconds& seek_time) {
    return bag_call([&] {
        auto& s = *state_;
        const ros::Time end = to_ros_time(to_bag_time(seek_time));
        rosbag::View view(s.bag, FalseQuery());
        for (const auto& topic : s.enabled_topics) view.addQuery(s.bag, rosbag::TopicQuery(topic), ros::TIME_MIN, end);
        std::map<stream_identifier, std::pair<std::string, ros::Time>> last;
        for (const auto& m : view) {
            if (!is_type<sensor_msgs::Image>(m) && !is_type<sensor_msgs::Imu>(m)) continue;
            // Later messages overwrite earlier ones, which leaves the last per stream because the
            // view runs in time order.
            last[s.stream_of_frame_topic(m.getTopic())] = {m.getTopic(), m.getTime()};
        }
        std::vector<std::shared_ptr<serialized_data>> frames;
        for (const auto& entry : last) {
            rosbag::View frame_view(s.bag, rosbag::TopicQuery(entry.second.first), entry.second.second,
                                    entry.second.second);
            if (frame_view.size() > 0) frames.push_back(s.create_frame(*frame_view.begin()));
        }
        return frames;
    });
}

}  // namespace liborvix
