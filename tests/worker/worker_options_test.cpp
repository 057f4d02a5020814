/*
 * Checks how the worker's command line is turned into options and how unusable arguments are
 * refused. Argument lists go straight to parseWorkerOptions, without starting a process. Accepted
 * ones are compared field by field; refused ones pass through a helper that turns the exception
 * into its text, so the exact wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "worker/worker.h"

namespace qel::worker {
namespace {

// Gives the refusal's text, or an empty one when the arguments are accepted. An exception of
// another type passes through and fails the test.
std::string refusal(const std::vector<std::string>& args) {
    bool help = false;
    try {
        parseWorkerOptions(args, help);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(WorkerOptions, ReadsTheCatalogueAndTheTimes) {
    // Starts as true so that the check below proves the parser clears it.
    bool help = true;
    WorkerOptions o = parseWorkerOptions(
        {"postgresql://u@h/db", "--once", "--name", "w1", "--heartbeat", "0.5", "--stale-after",
         "5", "--idle", "2", "--grace", "0", "--work-dir", "/tmp/w"},
        help);
    EXPECT_FALSE(help);
    EXPECT_EQ(o.address, "postgresql://u@h/db");
    EXPECT_TRUE(o.once);
    EXPECT_EQ(o.name, "w1");
    EXPECT_DOUBLE_EQ(o.heartbeatSeconds, 0.5);
    EXPECT_EQ(o.staleSeconds, 5);
    EXPECT_DOUBLE_EQ(o.idleSeconds, 2);
    EXPECT_DOUBLE_EQ(o.graceSeconds, 0);
    EXPECT_EQ(o.workDir, "/tmp/w");
    EXPECT_EQ(o.setCredential, "");
    EXPECT_EQ(parseWorkerOptions({"db", "--set-credential", "Sales"}, help).setCredential, "Sales");
    parseWorkerOptions({"--help"}, help);
    EXPECT_TRUE(help);
}

TEST(WorkerOptions, RefusesWhatItCannotUse) {
    // The limits differ by option: a grace of 0 is accepted, but an idle time of 0.05 is below its
    // 0.1. In the last case 20 is exactly twice 10, which is still refused, as it must be more.
    const struct {
        std::vector<std::string> args;
        const char* refusal;
    } cases[] = {
        {{}, "the shared catalogue to work on is missing"},
        {{"a", "b"}, "one catalogue only, not also 'b'"},
        {{"a", "--frobnicate"}, "unknown option --frobnicate"},
        {{"a", "--grace=3"}, "unknown option --grace=3"},
        {{"a", "--name"}, "--name needs a value"},
        {{"a", "--name", ""}, "--name needs a name"},
        {{"a", "--set-credential", ""}, "--set-credential needs a data source"},
        {{"a", "--grace", ""}, "--grace needs a number of seconds from 0.0 to 86400, not ''"},
        {{"a", "--grace", "-1"}, "--grace needs a number of seconds from 0.0 to 86400, not '-1'"},
        {{"a", "--idle", "0.05"}, "--idle needs a number of seconds from 0.1 to 86400, not '0.05'"},
        {{"a", "--heartbeat", "inf"},
         "--heartbeat needs a number of seconds from 0.1 to 86400, not 'inf'"},
        {{"a", "--stale-after", "9s"},
         "--stale-after needs a number of seconds from 1.0 to 86400, not '9s'"},
        {{"a", "--heartbeat", "10", "--stale-after", "20"},
         "--stale-after must be more than twice the heartbeat, or live jobs would be requeued"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The brackets keep empty arguments visible in a failure message.
        for (const std::string& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(refusal(c.args), c.refusal) << shown;
    }
}

}  // namespace
}  // namespace qel::worker
