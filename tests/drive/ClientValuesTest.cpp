/*
 * Checks the small building blocks under the REST client: date text, form encoding, version
 * prefixes, JSON decoding, UTF-8 marking and the serial queue. The tests feed literal input to a
 * function or reader and compare the answer with literal output, so no portal is needed. Malformed
 * input is as much a part of the contract as good input: the date and version parsers answer
 * nullopt, while JsonReader throws DecodingFailure. The queue test is the one that involves a
 * second thread, and it reads its results after drain().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/SerialQueue.h"
#include "rest/ApiProvider.h"
#include "rest/ApiVersion.h"
#include "rest/BackendDateFormatter.h"
#include "rest/JsonReader.h"
#include "rest/URLFormEncoder.h"

namespace vellora::fuse {
namespace {

using namespace std::chrono;

TEST(BackendDateFormatter, WritesUtcWithMillisecondsAndReadsBack) {
    // The two offset forms below name this same instant: 16:07 less two hours and 13:37 plus
    // thirty minutes are both 14:07 UTC.
    const BackendDate date{sys_days{year{2020} / 3 / 5} + 14h + 7min + 9s + 123ms};
    EXPECT_EQ(BackendDateFormatter::string(date), "2020-03-05T14:07:09.123Z");
    EXPECT_EQ(BackendDateFormatter::date("2020-03-05T14:07:09.123Z"), date);
    EXPECT_EQ(BackendDateFormatter::date("2020-03-05T16:07:09.123+02:00"), date);
    EXPECT_EQ(BackendDateFormatter::date("2020-03-05T13:37:09.123-00:30"), date);
    // One millisecond before the epoch, a count of -1. The split into seconds and milliseconds has
    // to round down; rounding toward zero would not give 59.999 of the day before.
    EXPECT_EQ(BackendDateFormatter::string(BackendDate{sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 999ms}),
              "1969-12-31T23:59:59.999Z");
    // The parser takes one shape: exactly three fraction digits, a T, a real calendar day, an hour
    // below 24, and a zone that is Z or an offset with a colon.
    for (const char* bad : {"2020-03-05T14:07:09Z", "2020-03-05T14:07:09.12Z", "2020-03-05T14:07:09.1234Z",
                            "2020-03-05 14:07:09.123Z", "2020-02-30T14:07:09.123Z", "2020-03-05T24:00:00.000Z",
                            "2020-03-05T14:07:09.123", "2020-03-05T14:07:09.123+0200", "", "yesterday"}) {
        EXPECT_EQ(BackendDateFormatter::date(bad), std::nullopt) << bad;
    }
}

TEST(URLFormEncoder, EscapesAllButUnreservedAndOrdersByKey) {
    EXPECT_EQ(URLFormEncoder::percentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(URLFormEncoder::percentEncode("a b+c&d=e[f]/g?h#i:j@k%l"),
              "a%20b%2Bc%26d%3De%5Bf%5D%2Fg%3Fh%23i%3Aj%40k%25l");
    EXPECT_EQ(URLFormEncoder::percentEncode("é"), "%C3%A9");

    QueryItems items;
    items.add("per", std::int64_t{100});
    items.add("includes[]", "documents");
    items.add("page", std::int64_t{1});
    items.add("includes[]", "file_size");
    items.add("flag", false);
    // Both values of the repeated key survive, and brackets in keys are escaped just as they are
    // in values.
    EXPECT_EQ(URLFormEncoder::encode(items),
              "flag=false&includes%5B%5D=documents&includes%5B%5D=file_size&page=1&per=100");
    EXPECT_EQ(URLFormEncoder::encode(QueryItems{}), "");
}

TEST(ApiVersion, RawValuesAndPrefixes) {
    EXPECT_EQ(apiVersionFromRawValue("/"), ApiVersion::nonVersioned);
    EXPECT_EQ(apiVersionFromRawValue("/api/v1/"), ApiVersion::v1);
    // The match is exact, so a missing final slash or another letter case gives no version.
    EXPECT_EQ(apiVersionFromRawValue("/api/v1"), std::nullopt);
    EXPECT_EQ(apiVersionFromRawValue("/API/v1/"), std::nullopt);
    EXPECT_EQ(apply(ApiVersion::v1, "clients"), "/api/v1/clients");
    // The prefix is joined to the path as it stands, so callers pass paths without a leading slash
    // or get a double one.
    EXPECT_EQ(apply(ApiVersion::v1, "/clients"), "/api/v1//clients");
    EXPECT_EQ(apply(ApiVersion::nonVersioned, "app/clients/1"), "/app/clients/1");
}

TEST(ProviderFrame, EmptyParametersUnusedResponseAndGetError) {
    QueryItems query;
    EmptyParameters{}.encodeQuery(query);
    EXPECT_TRUE(query.empty());
    EXPECT_EQ(EmptyParameters{}.jsonBody().dump(), "{}");
    EXPECT_TRUE(ApiClient::decodeBody<UnusedResponse>(R"({"anything":[1,{"x":null}]})", 201).ok());
    // Even a response whose content is ignored must be well-formed JSON; a 201 status does not
    // excuse an empty or cut-off body.
    EXPECT_FALSE(ApiClient::decodeBody<UnusedResponse>("", 201).ok());
    EXPECT_FALSE(ApiClient::decodeBody<UnusedResponse>("{", 201).ok());
    EXPECT_EQ(Result<int>(5).getError(), std::nullopt);
    EXPECT_EQ(Result<int>(FuseError::diskError).getError(), Error(FuseError::diskError));
}

TEST(JsonReader, RequiredOptionalAndTypes) {
    const auto json = nlohmann::json::parse(
        R"({"i":1,"big":9223372036854775807,"neg":-3,"f":1.0,"b":true,"s":"x","n":null,"o":{"k":2},"a":[{"k":1}]})");
    const JsonReader reader(json);
    EXPECT_EQ(reader.requiredInt("big"), 9223372036854775807LL);
    EXPECT_EQ(reader.requiredInt("neg"), -3);
    // 1.0 is parsed as a floating-point number and is refused although its value is whole.
    EXPECT_THROW(reader.requiredInt("f"), DecodingFailure);
    EXPECT_THROW(reader.requiredInt("b"), DecodingFailure);
    EXPECT_THROW(reader.requiredInt("n"), DecodingFailure);
    EXPECT_THROW(reader.requiredInt("missing"), DecodingFailure);
    EXPECT_EQ(reader.optionalInt("n"), std::nullopt);
    EXPECT_EQ(reader.optionalInt("missing"), std::nullopt);
    // Optional covers a null or missing key; a value of the wrong type still throws.
    EXPECT_THROW(reader.optionalInt("s"), DecodingFailure);
    EXPECT_THROW(reader.requiredBool("i"), DecodingFailure);
    EXPECT_THROW(reader.requiredString("i"), DecodingFailure);
    EXPECT_EQ(reader.requiredObject("o").requiredInt("k"), 2);
    const auto list = reader.requiredArray<std::int64_t>("a", [](const JsonReader& e) { return e.requiredInt("k"); });
    EXPECT_EQ(list, std::vector<std::int64_t>{1});
    try {
        reader.requiredArray<std::int64_t>("a", [](const JsonReader& e) { return e.requiredInt("z"); });
        FAIL();
    } catch (const DecodingFailure& failure) {
        // The message carries the path from the outer reader down: array key, element index, then
        // the missing key.
        EXPECT_STREQ(failure.what(), "a[0].z: required key is missing");
    }
    EXPECT_THROW(JsonReader(nlohmann::json::array()), DecodingFailure);
}

// Bad bytes are found wherever they fall in the text, whether in a run of
// ASCII read eight bytes at a time or right after one; valid sequences that
// straddle such a run are kept.
TEST(JsonReader, InvalidUtf8IsMarkedWhereverItFalls) {
    const std::string marker = JsonReader::invalidUtf8Marker;
    // Twenty bytes make two runs of eight and a tail of four, so the bad byte visits each place in
    // a run and in the tail.
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE("a bad byte at " + std::to_string(at) + " of " + std::to_string(length));
            std::string text(length, 'a');
            text[at] = '\xff';
            EXPECT_EQ(markedInvalidUtf8(text), std::string(at, 'a') + marker + std::string(length - at - 1, 'a'));
            text[at] = '\xc3';  // a lead byte with no continuation after it
            std::string expected = std::string(at, 'a') + marker + std::string(length - at - 1, 'a');
            EXPECT_EQ(markedInvalidUtf8(text), expected);
            // As the last byte, the lead byte has no room for a continuation and stays bad.
            // Elsewhere the pair becomes valid, and nullopt means there was nothing to mark.
            if (at + 1 < length) {
                text[at + 1] = '\xa9';  // now a whole "é"
                EXPECT_EQ(markedInvalidUtf8(text), std::nullopt);
            }
        }
    }
    EXPECT_EQ(markedInvalidUtf8(""), std::nullopt);
    EXPECT_EQ(markedInvalidUtf8("plain ascii, longer than a word"), std::nullopt);
    // These three bytes would encode a surrogate, which UTF-8 forbids, and each gets its own
    // marker. They start at offset 12, in the middle of the second run of eight.
    EXPECT_EQ(markedInvalidUtf8("twelve bytes\xed\xa0\x80 then a surrogate"),
              "twelve bytes" + marker + marker + marker + " then a surrogate");
}

TEST(SerialQueue, RunsBlocksInOrderOnItsOwnThread) {
    SerialQueue queue("test queue");
    std::vector<int> order;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 100; ++i) {
        // The vector needs no lock: the blocks run one after another, and the test reads it after
        // drain().
        queue.async([&, i] {
            if (!queue.isCurrent()) onQueue = false;
            order.push_back(i);
        });
    }
    // An exception must end its own block and not the queue, or the 100 queued next would never
    // arrive.
    queue.async([] { throw std::runtime_error("a failing block"); });
    queue.async([&] { order.push_back(100); });
    queue.drain();
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace vellora::fuse
