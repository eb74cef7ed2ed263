// The extrinsics graph, the environment's stream ids and the library's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "environment.h"
#include "fake-time-service.h"
#include "liborvix2/ox2.h"
#include "stream.h"
#include "unit/log-capture.h"

using namespace liborvix;

namespace {

// A transform as a 4x4 matrix acting on column vectors, built from the record's documented layout
// (rotation stored column by column), so the graph's own composition is not reused here.
constexpr double pi = 3.14159265358979323846;

using matrix4 = std::array<std::array<double, 4>, 4>;

// Copies the record into row and column form so tests can compose and compare transforms with
// plain matrix arithmetic. With rotation_z(30), rotation[3] is -0.5 and lands in row 0, column 1,
// where -sin belongs for column vectors.
matrix4 to_matrix(const ox2_extrinsics& e) {
    matrix4 m{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) m[row][column] = e.rotation[3 * column + row];
        m[row][3] = e.translation[row];
    }
    // The bottom row 0 0 0 1 makes the translation column take part in products, so one multiply
    // composes both rotation and shift.
    m[3][3] = 1;
    return m;
}

// The right-hand matrix acts first on a column vector, so multiply(bc, ab) goes from A through B
// to C. Swapping the arguments gives a different transform in general.
matrix4 multiply(const matrix4& a, const matrix4& b) {
    // Zeroing matters here because the loop below adds into each element.
    matrix4 m{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// The checks do not stop at the first mismatch, so a failure lists each wrong element. The
// tolerance leaves room for the float rounding in the records, which the double arithmetic carries
// along.
void expect_near(const matrix4& a, const matrix4& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-5) << "element " << i << "," << j;
}

// A rotation about z by `degrees`, then a shift.
ox2_extrinsics rotation_z(double degrees, float tx, float ty, float tz) {
    const float c = static_cast<float>(std::cos(degrees * pi / 180));
    const float s = static_cast<float>(std::sin(degrees * pi / 180));
    // Each group of three is a column, not a row: c, s, 0 is where the x axis goes. At 90 degrees
    // that is about (0, 1, 0), so x turns into y.
    return {{c, s, 0, -s, c, 0, 0, 0, 1}, {tx, ty, tz}};
}

// A rotation about x by `degrees`, then a shift.
ox2_extrinsics rotation_x(double degrees, float tx, float ty, float tz) {
    const float c = static_cast<float>(std::cos(degrees * pi / 180));
    const float s = static_cast<float>(std::sin(degrees * pi / 180));
    // Column by column again: x stays put and y goes to (0, c, s), which at 90 degrees is about
    // the z axis.
    return {{1, 0, 0, 0, c, s, 0, -s, c}, {tx, ty, tz}};
}

matrix4 identity4() { return to_matrix(identity_extrinsics()); }

// Streams are made under shared ownership because registration depends on it;
// StreamNotOwnedBySharedPointerFails shows the exception otherwise.
std::shared_ptr<stream> make_stream(ox2_stream type = OX2_STREAM_DEPTH) { return std::make_shared<stream>(type, 0); }

// A failed fetch marks the test as failed but does not end it, so callers still get a record back.
// It starts zeroed to keep the comparison that follows from reading indeterminate values.
ox2_extrinsics fetch(extrinsics_graph& graph, const stream_interface& from, const stream_interface& to) {
    ox2_extrinsics e{};
    EXPECT_TRUE(graph.try_fetch_extrinsics(from, to, &e));
    return e;
}

}  // namespace

TEST(Extrinsics, InverseOfARegisteredTransform) {
    extrinsics_graph graph;
    auto a = make_stream(), b = make_stream();
    const auto t = rotation_z(30, 0.1f, -0.2f, 0.05f);
    graph.register_extrinsics(*a, *b, t);

    expect_near(to_matrix(fetch(graph, *a, *b)), to_matrix(t));
    // The inverse is checked through its defining property, B to A after A to B being the
    // identity, so the test needs no inversion code of its own.
    expect_near(multiply(to_matrix(fetch(graph, *b, *a)), to_matrix(t)), identity4());

    // The last registration decides which direction holds the transform.
    const auto u = rotation_x(45, 1, 2, 3);
    // The pair is registered again in the opposite order with a different transform. Asking for A
    // to B must now give the inverse of u; an answer still derived from t would not cancel against
    // u.
    graph.register_extrinsics(*b, *a, u);
    expect_near(multiply(to_matrix(fetch(graph, *a, *b)), to_matrix(u)), identity4());
}

TEST(Extrinsics, PathThroughAThirdStreamIsTheComposition) {
    extrinsics_graph graph;
    auto a = make_stream(), b = make_stream(), c = make_stream();
    const auto ab = rotation_z(30, 0.1f, 0, 0);
    const auto bc = rotation_x(60, 0, 0.2f, -0.3f);
    graph.register_extrinsics(*a, *b, ab);
    graph.register_extrinsics(*b, *c, bc);

    // p_c = BC (AB p_a): the transform from A to C applies AB first.
    expect_near(to_matrix(fetch(graph, *a, *c)), multiply(to_matrix(bc), to_matrix(ab)));
    // Going back from C to A must undo the whole chain, which means inverting both steps and also
    // reversing their order.
    expect_near(multiply(to_matrix(fetch(graph, *c, *a)), multiply(to_matrix(bc), to_matrix(ab))), identity4());
}

// The links a-b, b-c and c-a form a loop, so a search for a stream outside it must remember where
// it has been or it would circle forever. The three rotations add up to 60 degrees rather than
// cancelling, which does not matter because only reachability is checked.
TEST(Extrinsics, UnconnectedStreamOnAGraphWithACycle) {
    extrinsics_graph graph;
    auto a = make_stream(), b = make_stream(), c = make_stream(), lonely = make_stream();
    graph.register_extrinsics(*a, *b, rotation_z(10, 1, 0, 0));
    graph.register_extrinsics(*b, *c, rotation_z(20, 0, 1, 0));
    graph.register_extrinsics(*c, *a, rotation_z(30, 0, 0, 1));
    // Registering the stream with itself makes it known to the graph without linking it to the
    // loop, so the failures below are about a missing path and not an unregistered stream.
    graph.register_same_extrinsics(*lonely, *lonely);

    ox2_extrinsics e{};
    EXPECT_FALSE(graph.try_fetch_extrinsics(*a, *lonely, &e));
    // The search starts from the isolated side this time, where there is no neighbour to move on
    // to.
    EXPECT_FALSE(graph.try_fetch_extrinsics(*lonely, *b, &e));
}

TEST(Extrinsics, SameStreamAndSameExtrinsicsAreTheIdentity) {
    extrinsics_graph graph;
    auto a = make_stream(), b = make_stream(), never_registered = make_stream();
    // This stream has no entry in the graph, so its identity cannot come from a stored link.
    expect_near(to_matrix(fetch(graph, *never_registered, *never_registered)), identity4());
    graph.register_same_extrinsics(*a, *b);
    expect_near(to_matrix(fetch(graph, *b, *a)), identity4());
}

TEST(Extrinsics, EqualStreamsAreStillDistinct) {
    extrinsics_graph graph;
    auto a = make_stream(), twin = make_stream(), b = make_stream();
    // Both streams now carry the same id. A graph that looked streams up by id would take twin for
    // a and find the link to b; the failed fetch below shows that the object itself is what
    // counts.
    twin->set_unique_id(a->get_unique_id());
    graph.register_extrinsics(*a, *b, rotation_z(5, 0, 0, 0));
    ox2_extrinsics e{};
    EXPECT_FALSE(graph.try_fetch_extrinsics(*twin, *b, &e));
}

TEST(Extrinsics, TransformOwnedByTheCallerVanishesWithIt) {
    extrinsics_graph graph;
    auto a = make_stream(), b = make_stream();
    int evaluations = 0;
    // The test holds the only lasting strong reference to this transform, and the counter shows
    // how often its value is really computed.
    auto owned = std::make_shared<lazy<ox2_extrinsics>>([&] {
        ++evaluations;
        return rotation_z(90, 0, 0, 0);
    });
    graph.register_extrinsics(*a, *b, std::weak_ptr<lazy<ox2_extrinsics>>(owned));
    fetch(graph, *a, *b);
    // The opposite direction is derived from the value already computed for the first fetch, so
    // the counter stays at 1.
    fetch(graph, *b, *a);
    EXPECT_EQ(evaluations, 1);

    // Dropping the last strong reference leaves the graph with an expired pointer. Both streams
    // are still alive, so the failure below comes from the lost transform alone.
    owned.reset();
    ox2_extrinsics e{};
    EXPECT_FALSE(graph.try_fetch_extrinsics(*a, *b, &e));
}

TEST(Extrinsics, StreamNotOwnedBySharedPointerFails) {
    extrinsics_graph graph;
    // No shared pointer owns this object, so no weak reference to it can be turned into a shared
    // one, and registration throws instead of storing a link to it.
    stream on_stack(OX2_STREAM_COLOR, 0);
    auto b = make_stream();
    EXPECT_THROW(graph.register_same_extrinsics(on_stack, *b), std::bad_weak_ptr);
}

TEST(Extrinsics, ReleasedStreamIsCleanedAtTheNextFetchButNotUnderALock) {
    extrinsics_graph graph;
    auto a = make_stream(), b = make_stream(), c = make_stream();
    graph.register_extrinsics(*a, *b, rotation_z(10, 0, 0, 0));
    graph.register_extrinsics(*b, *c, rotation_z(20, 0, 0, 0));
    {
        ox2_test::log_capture log;
        {
            // The guard sits in its own block so that it is gone before the second fetch. While it
            // is held, b's links must survive even though b has been released.
            auto guard = graph.lock();
            b.reset();
            fetch(graph, *a, *c);  // still connected through the released stream
        }
        // The fetch under the guard succeeded, and it also must not have cleaned anything up.
        EXPECT_EQ(log.count("INFO", "Found 1 unreachable streams, 4 extrinsics deleted"), 0u);

        ox2_extrinsics e{};
        // Without the guard this fetch removes b first and then finds no route, since a and c were
        // joined only through it. The two registrations count as 4 extrinsics because each one
        // covers both directions.
        EXPECT_FALSE(graph.try_fetch_extrinsics(*a, *c, &e));
        EXPECT_EQ(log.count("INFO", "Found 1 unreachable streams, 4 extrinsics deleted"), 1u);
    }
}

TEST(Extrinsics, EnvironmentIdsStartAtZeroInAFreshProcess) {
    // The threadsafe style runs the child by starting the test binary again, so ids handed out by
    // earlier tests in this process do not shift the expected 0 and 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The && fixes the order: the direct request takes id 0, and only then is the stream built,
    // which draws id 1. The child reports the result through its exit code.
    EXPECT_EXIT(std::exit(environment::get_instance().next_stream_id() == 0 &&
                                          std::make_shared<stream>(OX2_STREAM_DEPTH, 0)->get_unique_id() == 1
                                  ? 0
                                  : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST(ConcurrencyExtrinsics, StreamIdsAreUniqueAcrossThreads) {
    constexpr int threads = 8, per_thread = 2000;
    // One list per thread is created up front, so each worker appends to its own vector and the
    // outer one never reallocates. That leaves the id counter as the only contended state.
    std::vector<std::vector<int>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&ids, t] {
            for (int i = 0; i < per_thread; ++i) ids[t].push_back(environment::get_instance().next_stream_id());
        });
    for (auto& w : workers) w.join();
    std::set<int> all;
    for (const auto& list : ids) {
        // Ids seen by one thread must come in ascending order. Equal neighbours would pass this
        // check, so uniqueness is left to the set below.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so any id given out twice leaves fewer than 8 * 2000 = 16000
    // entries.
    EXPECT_EQ(all.size(), size_t{threads * per_thread});
}

TEST(ConcurrencyExtrinsics, RegistrationsAndFetchesFromManyThreads) {
    extrinsics_graph graph;
    auto root = make_stream();
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // The leaf dies at the end of each round, so the graph keeps gathering released
                // streams to clean while other threads register and fetch.
                auto leaf = make_stream();
                graph.register_extrinsics(*root, *leaf, rotation_z(i, 0, 0, 0));
                ox2_extrinsics e{};
                // Root and leaf are both alive here and directly linked, so cleaning triggered by
                // another thread must not make this fetch fail. It asks against the registered
                // direction, which brings in the inverse as well.
                if (!graph.try_fetch_extrinsics(*leaf, *root, &e)) ++failures;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ConcurrencyEnvironment, ClockIsReplacedWhileDeliveryThreadsReadIt) {
    auto& env = environment::get_instance();
    // The environment is shared by the whole process, so the clock found here has to be put back
    // for later tests.
    const auto original = env.get_time_service();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            ox2_error* error = nullptr;
            ox2_get_time(&error);
            EXPECT_EQ(error, nullptr);
        }
    });
    // Each swap may drop the last outside reference to the previous clock while the reader is in
    // the middle of a call on it.
    for (int i = 0; i < 200; ++i) env.set_time_service(std::make_shared<ox2_test::fake_time_service>(i));
    done = true;
    // The reader captures locals of this test by reference, so it has to finish before they go out
    // of scope.
    reader.join();
    env.set_time_service(original);
}

TEST(Environment, ClockBeforeAnyContextIsTheWallClockAndTheNewestWins) {
    auto& env = environment::get_instance();
    const auto original = env.get_time_service();
    // A context made earlier in this process installs its backend's clock for good.
    if (!std::dynamic_pointer_cast<platform::os_time_service>(original))
        GTEST_SKIP() << "a context of an earlier test set the clock; run this test in a process of its own";
    ox2_error* error = nullptr;
    // A separate wall clock is read before and after the library's, so the expected value is
    // bracketed without assuming how long the calls take.
    const double before = platform::os_time_service().get_time();
    const double now = ox2_get_time(&error);
    EXPECT_EQ(error, nullptr);
    EXPECT_GE(now, before);
    EXPECT_LE(now, platform::os_time_service().get_time());

    env.set_time_service(std::make_shared<ox2_test::fake_time_service>(1234.5));
    // Exact comparison works because 1234.5 has an exact binary form and the fake clock was given
    // no step.
    EXPECT_EQ(ox2_get_time(&error), 1234.5);
    env.set_time_service(nullptr);  // never reset to none
    EXPECT_EQ(ox2_get_time(&error), 1234.5);
    env.set_time_service(original);
}
