/*
 * Checks the numeric codes, domain and message texts of the FUSE errors, and how a Result holds
 * either a value or an error. The first test turns raw integers into enum values and back, the
 * second turns enum values into foundation error objects, and the third reads errors back through
 * Result. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/FuseError.h"
#include "foundation/Result.h"

namespace {

using namespace vellora::fuse;

TEST(FuseError, CodesRoundTripAndOthersGiveNone) {
    const int codes[] = {100, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211};
    for (int code : codes) {
        SCOPED_TRACE(code);
        const auto error = fuseErrorFromRawValue(code);
        // ASSERT rather than EXPECT: it leaves the test here, so the dereference below never
        // touches an empty optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(rawValue(*error), code);
    }
    EXPECT_EQ(fuseErrorFromRawValue(100), FuseError::osxFuseNotAvailable);
    EXPECT_EQ(fuseErrorFromRawValue(211), FuseError::unmountFailed);
    // These values sit around the accepted codes: 101 and 199 are the ends of the gap between 100
    // and 200, 212 is one past the last code, and -100 would match only if the sign were lost.
    for (long other : {0L, 101L, 199L, 212L, -100L}) {
        EXPECT_EQ(fuseErrorFromRawValue(other), std::nullopt) << other;
    }
}

TEST(FuseError, FoundationErrorCarriesDomainCodeAndMessage) {
    struct Case {
        FuseError error;
        int code;
        const char* text;
    } cases[] = {
        {FuseError::osxFuseNotAvailable, 100, "FUSE (libfuse3 / fusermount3) is not installed"},
        {FuseError::osxFuseNotLoadable, 200, "FUSE is not usable: /dev/fuse cannot be opened"},
        {FuseError::changeStateFailed, 201, "Can't change disk state"},
        {FuseError::fuseDeinitialized, 202, "FUSE has been deinitialized"},
        {FuseError::dataControllerDeinitialized, 203, "Data controller has been deinitialized"},
        {FuseError::invalidResponse, 204, "Invalid server response"},
        {FuseError::invalidRequest, 205, "Invalid request"},
        {FuseError::unableToSaveFile, 206, "Can't save downloaded file"},
        {FuseError::unableToOpenFile, 207, "Can't open downloaded file"},
        {FuseError::coreDataItemNotFound, 208, "Core data item not found"},
        {FuseError::operationNotSupported, 209, "Operation not supported"},
        {FuseError::diskError, 210, "Disk error"},
        {FuseError::unmountFailed, 211, "Resource busy -- try 'fusermount3 -u'"},
    };
    // A set drops duplicates, so two rows with the same text would leave 12 entries for 13 cases
    // and fail the size check after the loop.
    std::set<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto object = foundationError(c.error);
        EXPECT_EQ(object.domain, "FuseErrorDomain");
        EXPECT_EQ(object.code, c.code);
        EXPECT_EQ(object.localizedDescription, c.text);
        texts.insert(object.localizedDescription);
    }
    EXPECT_EQ(texts.size(), std::size(cases)) << "every case has its own message";
}

TEST(FuseError, ResultCarriesEitherValueOrError) {
    Result<int> good = 7;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 7);
    EXPECT_EQ(good.getError(), std::nullopt);

    // A bare enum value converts implicitly to a failed Result; its error then answers both by
    // enum case and by number, 205 here.
    Result<int> bad = FuseError::invalidRequest;
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(FuseError::invalidRequest));
    EXPECT_EQ(bad.error().code(), 205);

    // An error of the HTTP layer keeps its own domain and is no FuseError.
    Result<int> http = Error("CurlErrorDomain", 28, "Timeout was reached");
    EXPECT_EQ(http.error().fuseError(), std::nullopt);
    EXPECT_EQ(http.error().foundationError().domain, "CurlErrorDomain");
}

}  // namespace
