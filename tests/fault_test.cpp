// How the program reports a write or close of standard output that the
// kernel refuses, with faults injected by strace: the failure is reported
// with the system's own words, and the status says so.
#include "behaviour.hpp"
#include "trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

using trace::Call;
using trace::onFd;

struct FaultCase {
    const char* name;
    const char* call; // "write" or "close", of descriptor 1
    const char* error;

    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class InjectedFault : public trace::Traced, public testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFault, IsReported)
{
    const FaultCase& c = GetParam();
    const auto target = [&](const Call& call) { return call.name == c.call && onFd(call, 1); };
    // strace counts the calls of one name; aim at the one on descriptor 1,
    // wherever start-up code put others of that name before it.
    const auto first = std::find_if(traced_.calls.begin(), traced_.calls.end(), target);
    ASSERT_NE(first, traced_.calls.end()) << "no " << c.call << " of stdout to inject into";
    const auto nth = std::count_if(traced_.calls.begin(), first + 1,
                                   [&](const Call& call) { return call.name == c.call; });

    const trace::Trace faulted =
        trace::run({"-e", std::string("inject=") + c.call + ":error=" + c.error +
                              ":when=" + std::to_string(nth)});

    const auto hit = trace::lines(faulted.calls, target);
    ASSERT_EQ(hit.size(), 1U) << testing::PrintToString(hit);
    EXPECT_NE(hit.front().find("(INJECTED)"), std::string::npos) << hit.front();
    const behaviour::Row row(std::string(c.call) + "-" + c.error);
    EXPECT_EQ(faulted.result.ending(), row.want.ending);
    EXPECT_EQ(faulted.result.err, row.want.err);
    EXPECT_EQ(faulted.result.out, row.want.out);
}

INSTANTIATE_TEST_SUITE_P(Kernel, InjectedFault,
                         testing::Values(FaultCase{"WriteEIO", "write", "EIO"},
                                         FaultCase{"WriteENOSPC", "write", "ENOSPC"},
                                         FaultCase{"WriteEDQUOT", "write", "EDQUOT"},
                                         FaultCase{"WriteEFBIG", "write", "EFBIG"},
                                         FaultCase{"CloseEIO", "close", "EIO"},
                                         FaultCase{"CloseENOSPC", "close", "ENOSPC"}),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                             return param.param.name;
                         });

} // namespace
