// A folder's listing read straight from its text must read exactly what the
// tree reads, and leave to the tree every answer it cannot read so.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rest/ApiDirectorySubtreeProvider.h"
#include "rest/JsonReader.h"
#include "rest/JsonScanner.h"

namespace vellora::fuse {
namespace {

using Response = DownloadBackendDirectorySubtreeResponse;

// A bare member without its own braces, so that a body can place other members before or after it.
// Its id 7 is the doc_dir_id that documentText() writes.
const std::string kDirectory = R"("directory":{"id":7,"name":"Many","parent_id":null,"kind":"own"})";

// The name is pasted in as it stands, without escaping. The cases below rely on this to put a
// backslash escape, a raw tab or a broken byte into the text; a name with a plain quote would end
// the string early.
std::string documentText(int id, const std::string& name) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":")" + name +
           R"(","doc_dir_id":7,"file_size":12,"uploaded_at":"2024-05-06T07:08:09.010Z"})";
}

// Takes the inside of the array, commas included, so a caller can also build a list with a missing
// or trailing comma.
std::string listing(const std::string& documents) {
    return "{" + kDirectory + R"(,"documents":[)" + documents + "]}";
}

// The tree's reading of the same text; fails the test when it cannot read it.
Response treeReading(const std::string& body) {
    auto tree = ApiClient::decodeTree<Response>(body, 200);
    EXPECT_TRUE(tree.ok()) << body;
    // EXPECT_TRUE does not stop the test, so an empty Response stands in for the value that a
    // failed reading does not have.
    return tree.ok() ? tree.value() : Response{};
}

// The document lists are compared as optionals, so a missing list does not equal an empty one.
void expectSameReading(const Response& plain, const Response& tree) {
    EXPECT_EQ(plain.directory, tree.directory);
    EXPECT_EQ(plain.subtree, tree.subtree);
    EXPECT_EQ(plain.documents, tree.documents);
}

TEST(PlainListing, ReadsPlainAnswersAsTheTreeDoes) {
    const std::string two = documentText(1, "a.pdf") + "," + documentText(2, "Résumé 2024 — 東京.pdf");
    // Escapes occur here in the members passed over ("extra" and "note"), where they do not hinder
    // the plain reading. In a document's name or key they do, as the next test shows.
    const std::vector<std::string> bodies = {
        listing(two),
        listing(""),
        // Blanks wherever the grammar allows them.
        " {\n\t" + kDirectory + " ,\r\n \"documents\" : [ " + documentText(3, "b") + " , " + documentText(4, "c") +
            " ] } \n",
        // Keys in another order, members the listing does not read (of any
        // kind, nested too), a subtree, the documents before the folder.
        R"({"documents":[{"uploaded_at":"2024-05-06T07:08:09.010+02:00","file_size":0,"name":"x","extra":{"a":[1,2.5e3,-0.0,true,false,null,"\"q\" \u00e9"]},"doc_dir_id":-1,"id":0,"note":"line\nbreak"}],)" +
            kDirectory + R"(,"subtree":[{"id":8,"name":"Sub","parent_id":7}],"meta":{"total":1e10},"flag":null})",
        // The largest integers read without a fraction.
        listing(
            R"({"id":999999999999999999,"name":"big","doc_dir_id":-999999999999999999,"file_size":0,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        const auto plain = Response::decodePlain(body);
        // An empty result means "left to the tree", which would be a correct but slow answer;
        // these bodies must be read without that help.
        ASSERT_TRUE(plain.has_value());
        expectSameReading(*plain, treeReading(body));
        ASSERT_TRUE(plain->documents.has_value());
    }
    // Agreement with the tree would not show a mistake that both readings share, so one listing is
    // also checked against literal values.
    const auto read = Response::decodePlain(listing(two));
    ASSERT_EQ(read->documents->size(), 2u);
    EXPECT_EQ(read->documents->at(1).name, "Résumé 2024 — 東京.pdf");
    EXPECT_EQ(read->documents->at(1).fileSize, 12);
    EXPECT_EQ(read->documents->at(1).docDirId, 7);
    EXPECT_EQ(BackendDateFormatter::string(read->documents->at(1).uploadedAt), "2024-05-06T07:08:09.010Z");
}

// Each of these is left to the tree, which then reads it as it always did:
// the record it cannot read is skipped (and logged), or the answer fails
// with the tree's own error.
TEST(PlainListing, LeavesEveryOtherAnswerToTheTree) {
    const std::string good = documentText(1, "a.pdf");
    // Text that already holds this marker is treated like text with a broken byte: in both cases
    // below the tree drops the second record and keeps 1.
    const std::string marker = JsonReader::invalidUtf8Marker;
    struct Case {
        const char* what;
        std::string body;
        // The documents the tree keeps, or -1 when the answer fails.
        int kept;
    };
    // A fault inside one record costs that record, while broken JSON or an unreadable folder costs
    // the whole answer (-1). Reading numbers has two limits: 1234567890123456789 has 19 digits,
    // too long for the plain reading, but fits in 64 bits, so the tree keeps both records;
    // 92233720368547758070 does not fit, so its record is dropped and 0 remain.
    const std::vector<Case> cases = {
        {"an escape in a name", listing(good + "," + documentText(2, R"(a\"b.pdf)")), 2},
        {"an escape in a key",
         listing(R"({"i\u0064":2,"name":"n","doc_dir_id":7,"file_size":1,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
         1},
        {"a missing size",
         listing(good + R"(,{"id":2,"name":"n","doc_dir_id":7,"uploaded_at":"2024-05-06T07:08:09.010Z"})"), 1},
        {"a null id",
         listing(good +
                 R"(,{"id":null,"name":"n","doc_dir_id":7,"file_size":1,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
         1},
        {"a negative id", listing(good + "," + documentText(-2, "n")), 1},
        {"a size with a fraction",
         listing(R"({"id":2,"name":"n","doc_dir_id":7,"file_size":1.0,"uploaded_at":"2024-05-06T07:08:09.010Z"})"), 0},
        {"an id of 19 digits",
         listing(
             documentText(1, "a") +
             R"(,{"id":1234567890123456789,"name":"n","doc_dir_id":7,"file_size":1,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
         2},
        {"an id past 64 bits",
         listing(
             R"({"id":92233720368547758070,"name":"n","doc_dir_id":7,"file_size":1,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
         0},
        {"a key twice",
         listing(R"({"id":2,"id":3,"name":"n","doc_dir_id":7,"file_size":1,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
         1},
        {"a date in another shape",
         listing(R"({"id":2,"name":"n","doc_dir_id":7,"file_size":1,"uploaded_at":"2024-05-06"})"), 0},
        {"the marker in a name", listing(good + "," + documentText(2, "a" + marker)), 1},
        {"a byte that is not UTF-8", listing(good + "," + documentText(2, "a\xff")), 1},
        {"a record that is not an object", listing(good + ",null"), 1},
        {"documents that are null", "{" + kDirectory + R"(,"documents":null})", 0},
        {"no documents", "{" + kDirectory + "}", 0},
        {"documents twice", "{" + kDirectory + R"(,"documents":[],"documents":[)" + good + "]}", 1},
        {"a number out of range",
         listing(
             R"({"id":2,"name":"n","doc_dir_id":7,"file_size":1,"x":1e400,"uploaded_at":"2024-05-06T07:08:09.010Z"})"),
         -1},
        {"a lone surrogate in the folder", R"({"directory":{"id":7,"name":"\ud800"},"documents":[]})", -1},
        {"a mark before the text", "\xEF\xBB\xBF" + listing(good), 1},
        {"text after the answer", listing(good) + " x", -1},
        {"a missing comma", listing(good + " " + good), -1},
        {"a trailing comma", listing(good + ","), -1},
        {"a control character in a name", listing(documentText(2, "a\tb")), -1},
        {"a folder without an id", R"({"directory":{"name":"x"},"documents":[]})", -1},
        {"not an object", "[]", -1},
        {"an empty body", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Checked on its own, because the comparison of decodeBody() with decodeTree() would also
        // hold if the plain reading had accepted the text and happened to agree.
        EXPECT_FALSE(Response::decodePlain(c.body).has_value());
        const auto read = ApiClient::decodeBody<Response>(c.body, 200);
        const auto tree = ApiClient::decodeTree<Response>(c.body, 200);
        // Must stop the test on a difference: the lines below take the error or the value from
        // both results, so both must have the same one.
        ASSERT_EQ(read.ok(), tree.ok());
        if (c.kept < 0) {
            EXPECT_FALSE(read.ok());
            if (!read.ok()) {
                EXPECT_EQ(read.error().description(), tree.error().description());
            }
            continue;
        }
        ASSERT_TRUE(read.ok());
        expectSameReading(read.value(), tree.value());
        // A count of 0 covers two outcomes: a list whose records were all skipped, and no list, as
        // with "documents":null. The second has no size to check and ends here, after the
        // comparison with the tree.
        if (c.kept == 0 && !read.value().documents) continue;
        ASSERT_TRUE(read.value().documents.has_value());
        EXPECT_EQ(read.value().documents->size(), static_cast<std::size_t>(c.kept));
    }
}

// Thousands of damaged copies of a listing: whatever the plain reading
// accepts, the tree reads the same; it never accepts text the tree refuses.
TEST(PlainListing, NeverReadsDamagedTextOtherwiseThanTheTree) {
    // Holds a subtree, a second record and a nested member with an escape, so that damage can land
    // in parts that are read as well as in parts that are passed over.
    const std::string original =
        "{" + kDirectory + R"(,"subtree":[],"documents":[)" + documentText(1, "a.pdf") + "," +
        R"({"id":2,"name":"b","extra":[1,{"k":"v\u00e9"}],"doc_dir_id":7,"file_size":3,"uploaded_at":"2024-05-06T07:08:09.010Z"})" +
        "]}";
    // Made of JSON punctuation and the characters of numbers, literals and escapes, so that many
    // damaged texts stay close to valid JSON. The last bytes are the two halves of é and a lone
    // continuation byte; drawn one at a time, they mostly break the UTF-8.
    const std::string alphabet = "{}[]\",:\\ -.0123456789eEtrufalsn\xc3\xa9\x80u";
    // The seed is fixed and the numbers are cut down with % instead of a library distribution, so
    // the same bodies come up in every run and a failure can be repeated.
    std::mt19937 random(20261212);
    // Without this count the test would pass even if the plain reading refused all 20000 bodies
    // and nothing was compared.
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string body = original;
        const int damages = 1 + static_cast<int>(random() % 3);
        // Later damage works on text that is already damaged, so the length is taken anew each
        // time; it must not be 0, as it is the divisor for the position.
        for (int k = 0; k < damages && !body.empty(); ++k) {
            const std::size_t at = random() % body.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    body[at] = c;
                    break;
                case 1:
                    // erase() stops at the end of the text: at the last byte, a count of 3 removes
                    // one byte.
                    body.erase(at, 1 + random() % 3);
                    break;
                default:
                    body.insert(at, 1, c);
                    break;
            }
        }
        const auto plain = Response::decodePlain(body);
        // Refusing is no failure here, even for text the tree could read; what must hold concerns
        // the accepted bodies.
        if (!plain) continue;
        ++accepted;
        SCOPED_TRACE(body);
        const auto tree = ApiClient::decodeTree<Response>(body, 200);
        ASSERT_TRUE(tree.ok());
        expectSameReading(*plain, tree.value());
    }
    // Damage to the parts the listing does not read (blanks, the extra
    // member) leaves plenty of answers it still reads.
    EXPECT_GT(accepted, 100);
}

// Passing over a value accepts only what the tree parser accepts; the few
// valid values it leaves to the tree are its choice, never the other way.
TEST(JsonScanner, PassesOverValuesAsTheTreeParserReadsThem) {
    // The scanner passes over an object with a repeated key, although a document record with a
    // repeated key is left to the tree.
    const std::vector<std::string> read = {"0",
                                           "-0",
                                           "12",
                                           "-12",
                                           "1.5",
                                           "1e5",
                                           "1E+5",
                                           "1e-5",
                                           "-0.25e2",
                                           "true",
                                           "false",
                                           "null",
                                           R"("")",
                                           R"("a\"\\\/\b\f\n\r\t\u00e9")",
                                           "[]",
                                           "{}",
                                           R"([1,[2,[3,{}]],{"a":{"b":[]}}])",
                                           " [ 1 , 2 ] ",
                                           R"({"a":1,"a":2})",
                                           "\"\xc3\xa9\""};
    // 1e400 is well formed but too large for a double. The tree parser refuses it, so the scanner
    // has to check the size of a number and not just its form.
    const std::vector<std::string> refused = {"",          "01",        "-",           "1.",         ".5",    "1e",
                                              "+1",        "tru",       "nul",         "True",       "[1,]",  "[,1]",
                                              "{\"a\"}",   "{\"a\":}",  "{a:1}",       "{\"a\":1,}", "[1 2]", "\"a",
                                              "\"\\x\"",   "\"\\u12\"", "\"\\u12g4\"", "\"a\nb\"",   "[",     "]",
                                              "{\"a\":1]", "1e400",     "-1e400",      "[1]]"};
    // skipValue() stops after one value, so atEnd() is needed to catch what follows: in "[1]]" the
    // value "[1]" is passed over and a bracket is left. Blanks after the value must not count as
    // left over, as in " [ 1 , 2 ] ".
    const auto passesOver = [](const std::string& text) {
        JsonScanner scanner(text);
        const auto value = scanner.skipValue();
        return value.has_value() && scanner.atEnd();
    };
    for (const auto* texts : {&read, &refused}) {
        const bool valid = texts == &read;
        for (const auto& text : *texts) {
            SCOPED_TRACE(text);
            EXPECT_EQ(passesOver(text), valid);
            // Holds the two lists themselves to the tree parser, so a text filed under the wrong
            // list fails here.
            EXPECT_EQ(nlohmann::json::accept(text), valid);
        }
    }
    // Nesting deeper than the scanner goes is left to the tree.
    const std::string deep =
        std::string(JsonScanner::maximumDepth + 1, '[') + std::string(JsonScanner::maximumDepth + 1, ']');
    // The limit is inclusive. If it were 2, "[[]]" would pass and "[[[]]]" would be refused.
    EXPECT_FALSE(JsonScanner(deep).skipValue().has_value());
    const std::string deepest =
        std::string(JsonScanner::maximumDepth, '[') + std::string(JsonScanner::maximumDepth, ']');
    EXPECT_TRUE(JsonScanner(deepest).skipValue().has_value());
}

}  // namespace
}  // namespace vellora::fuse
