// Schema::encode*/decode*: the serialized typed values that callers store and
// read, and every way a text can fail to be read as a given type.

#include <cmath>
#include <cstdint>
#include <limits>

#include "persistence/api/Schema.h"
#include "persistence/serialization/TypedValue.h"
#include "support/TestSupport.h"

namespace {

// Takes a serialized value apart without the decode functions, so the encoder test does not depend
// on them.
RawValue split(const std::string& serialized) { return splitTypedValue(serialized); }

TEST(TypedValueApiTest, EncodedValuesCarryTheirTypeAndText) {
    struct Row {
        const char* name;
        std::string serialized;
        ValueType type;
        const char* text;
    };
    // The C++ type of the argument decides the stored type: unsigned char 200 becomes the number
    // "200" and not a character, and a float is stored as DOUBLE. The text alone does not tell the
    // type, as 3.0 is written "3" just as an integer would be. A NaN loses its sign, and markup
    // characters in a string come back unchanged.
    const Row rows[] = {
        {"int", Schema::encodeValue(-42), ValueType::INT, "-42"},
        {"int64 min", Schema::encodeValue(std::numeric_limits<std::int64_t>::min()), ValueType::INT,
         "-9223372036854775808"},
        {"unsigned", Schema::encodeValue(7u), ValueType::UINT, "7"},
        {"uint64 max", Schema::encodeValue(std::numeric_limits<std::uint64_t>::max()), ValueType::UINT,
         "18446744073709551615"},
        {"unsigned char", Schema::encodeValue(static_cast<unsigned char>(200)), ValueType::UINT, "200"},
        {"true", Schema::encodeValue(true), ValueType::BOOL, "true"},
        {"false", Schema::encodeValue(false), ValueType::BOOL, "false"},
        {"0.1 shortest", Schema::encodeValue(0.1), ValueType::DOUBLE, "0.1"},
        {"float widened", Schema::encodeValue(0.5f), ValueType::DOUBLE, "0.5"},
        {"whole double", Schema::encodeValue(3.0), ValueType::DOUBLE, "3"},
        {"inf", Schema::encodeValue(std::numeric_limits<double>::infinity()), ValueType::DOUBLE, "inf"},
        {"-inf", Schema::encodeValue(-std::numeric_limits<double>::infinity()), ValueType::DOUBLE, "-inf"},
        {"nan", Schema::encodeValue(-std::numeric_limits<double>::quiet_NaN()), ValueType::DOUBLE, "nan"},
        {"string", Schema::encodeValue(std::string("a<b>&\"c\"")), ValueType::STRING, "a<b>&\"c\""},
        {"literal", Schema::encodeValue("lit"), ValueType::STRING, "lit"},
        {"empty string", Schema::encodeValue(std::string()), ValueType::STRING, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RawValue raw = split(row.serialized);
        EXPECT_EQ(static_cast<std::int32_t>(row.type), raw.type);
        EXPECT_EQ(row.text, raw.text);
    }
}

TEST(TypedValueApiTest, DoublesRoundTripExactly) {
    // These need care when written as decimal text: 1.0 / 3.0 has no short form, denorm_min is the
    // smallest positive double, and max must not round up to infinity.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             -2.5e-300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             123456789.123456789,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        SCOPED_TRACE(split(Schema::encodeDouble(v)).text);
        const double back = Schema::decodeValue<double>(Schema::encodeValue(v));
        EXPECT_EQ(v, back);
        // -0.0 == 0.0 holds, so only the sign bit shows whether the minus survived.
        EXPECT_EQ(std::signbit(v), std::signbit(back));
    }
    // NaN is unequal even to itself, so it cannot go through the loop's EXPECT_EQ.
    EXPECT_TRUE(std::isnan(Schema::decodeValue<double>(Schema::encodeDouble(std::nan("")))));
    // 0.1f widened to double is not the double 0.1; narrowing it again must give the very same
    // float.
    EXPECT_EQ(0.1f, Schema::decodeValue<float>(Schema::encodeValue(0.1f)));
}

TEST(TypedValueApiTest, IntegersRoundTripAtTheirLimits) {
    // The magnitude of the minimum, 9223372036854775808, is one more than the largest int64, so
    // reading the digits first and negating afterwards would overflow.
    EXPECT_EQ(std::numeric_limits<std::int64_t>::min(),
              Schema::decodeValue<std::int64_t>(Schema::encodeValue(std::numeric_limits<std::int64_t>::min())));
    EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(),
              Schema::decodeValue<std::uint64_t>(Schema::encodeValue(std::numeric_limits<std::uint64_t>::max())));
    // Narrow types travel as 64-bit values and are narrowed on reading; -128 and 65535 are the
    // last values that still fit.
    EXPECT_EQ(-128, Schema::decodeValue<std::int8_t>(Schema::encodeValue(std::int8_t{-128})));
    EXPECT_EQ(65535u, Schema::decodeValue<std::uint16_t>(Schema::encodeValue(std::uint16_t{65535})));
}

TEST(TypedValueApiTest, BooleansReadDigitsToo) {
    const int boolCode = static_cast<int>(ValueType::BOOL);
    // encodeValue writes only "true" and "false", so the digit forms have to be put together by
    // hand with joinTypedValue.
    EXPECT_TRUE(Schema::decodeValue<bool>(joinTypedValue("1", boolCode)));
    EXPECT_FALSE(Schema::decodeValue<bool>(joinTypedValue("0", boolCode)));
    EXPECT_TRUE(Schema::decodeValue<bool>(Schema::encodeValue(true)));
    EXPECT_FALSE(Schema::decodeValue<bool>(Schema::encodeValue(false)));
}

TEST(TypedValueApiTest, TextsThatAreNotTheRequestedValueAreRefused) {
    // Pairs a type code with a text the encoders would not write for it, such as INT with "12a",
    // so that decoding gets past the type check and fails on the text.
    const auto of = [](const char* text, ValueType type) { return joinTypedValue(text, static_cast<int>(type)); };
    using Decode = void (*)(const std::string&);
    struct Row {
        const char* name;
        Decode decode;
        std::string text;
        const char* message;
    };
    // Lambdas without captures convert to plain function pointers, which lets one table column
    // hold decoders for different result types. The decoded value is dropped, since only the
    // exception counts.
    const Decode asInt = [](const std::string& t) { Schema::decodeValue<std::int64_t>(t); };
    const Decode asInt8 = [](const std::string& t) { Schema::decodeValue<std::int8_t>(t); };
    const Decode asUInt = [](const std::string& t) { Schema::decodeValue<std::uint64_t>(t); };
    const Decode asUInt32 = [](const std::string& t) { Schema::decodeValue<std::uint32_t>(t); };
    const Decode asBool = [](const std::string& t) { Schema::decodeValue<bool>(t); };
    const Decode asDouble = [](const std::string& t) { Schema::decodeValue<double>(t); };
    const Decode asFloat = [](const std::string& t) { Schema::decodeValue<float>(t); };
    const Decode asString = [](const std::string& t) { Schema::decodeValue<std::string>(t); };
    // The rows follow the order of the checks. A wrong type is refused even if the number would
    // fit: UInt 5 is not read as an Int. Next comes text that does not parse as a whole, then
    // range. The prefix tells the stage: 9223372036854775808, one above the int64 maximum, fails
    // in decodeInt, while 128 parses there and fails in decodeValue because int8 ends at 127.
    // 1e-50 would round to 0 as a float, and is refused rather than silently turned into zero.
    const Row rows[] = {
        {"string as int", asInt, Schema::encodeString("5"),
         "Schema::decodeInt() error: expected an Int value, found a String value"},
        {"raw text as int", asInt, "5",
         "Schema::decodeInt() error: expected an Int value, found a text that is not a serialized typed value"},
        {"uint as int", asInt, Schema::encodeUInt(5),
         "Schema::decodeInt() error: expected an Int value, found a UInt value"},
        {"int as string", asString, Schema::encodeInt(5),
         "Schema::decodeString() error: expected a String value, found an Int value"},
        {"double as bool", asBool, Schema::encodeDouble(1),
         "Schema::decodeBool() error: expected a Bool value, found a Double value"},
        {"bool as double", asDouble, Schema::encodeBool(true),
         "Schema::decodeDouble() error: expected a Double value, found a Bool value"},
        {"trailing junk", asInt, of("12a", ValueType::INT),
         "Schema::decodeInt() error: '12a' is not a 64-bit signed decimal integer"},
        {"trailing blank", asInt, of("12 ", ValueType::INT),
         "Schema::decodeInt() error: '12 ' is not a 64-bit signed decimal integer"},
        {"leading blank", asInt, of(" 12", ValueType::INT),
         "Schema::decodeInt() error: ' 12' is not a 64-bit signed decimal integer"},
        {"empty int", asInt, of("", ValueType::INT),
         "Schema::decodeInt() error: '' is not a 64-bit signed decimal integer"},
        {"int overflow", asInt, of("9223372036854775808", ValueType::INT),
         "Schema::decodeInt() error: '9223372036854775808' is out of range for a 64-bit signed decimal integer"},
        {"int8 range", asInt8, Schema::encodeInt(128),
         "Schema::decodeValue() error: '128' is out of range for the requested signed integer type"},
        {"negative uint", asUInt, of("-1", ValueType::UINT),
         "Schema::decodeUInt() error: '-1' is not a 64-bit unsigned decimal integer"},
        {"uint overflow", asUInt, of("18446744073709551616", ValueType::UINT),
         "Schema::decodeUInt() error: '18446744073709551616' is out of range for a 64-bit unsigned decimal "
         "integer"},
        {"uint32 range", asUInt32, Schema::encodeUInt(4294967296u),
         "Schema::decodeValue() error: '4294967296' is out of range for the requested unsigned integer type"},
        {"bool word", asBool, of("yes", ValueType::BOOL),
         "Schema::decodeBool() error: 'yes' is not one of true, false, 1, 0"},
        {"bool case", asBool, of("True", ValueType::BOOL),
         "Schema::decodeBool() error: 'True' is not one of true, false, 1, 0"},
        {"double junk", asDouble, of("1.5x", ValueType::DOUBLE),
         "Schema::decodeDouble() error: '1.5x' is not a floating-point number"},
        {"double overflow", asDouble, of("1e999", ValueType::DOUBLE),
         "Schema::decodeDouble() error: '1e999' is out of range for a floating-point number"},
        {"float range", asFloat, Schema::encodeDouble(1e300),
         "Schema::decodeValue() error: '1e+300' is out of range for the requested float type"},
        {"below the smallest float", asFloat, Schema::encodeDouble(1e-50),
         "Schema::decodeValue() error: '1e-50' is out of range for the requested float type"},
        {"negative, below the smallest float", asFloat, Schema::encodeDouble(-1e-46),
         "Schema::decodeValue() error: '-1e-46' is out of range for the requested float type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW_MSG(row.decode(row.text), Schema::_value_type_exception, row.message);
    }
}

TEST(TypedValueApiTest, FloatsKeepEveryMagnitudeTheyCanHold) {
    // The counterpart to the float range rows above: the range check must let through true zeros,
    // which are not underflow, the smallest subnormal values, and infinity, although it is greater
    // than max().
    const float values[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()};
    for (const float v : values) {
        const float back = Schema::decodeValue<float>(Schema::encodeValue(v));
        EXPECT_EQ(v, back) << v;
        // Tells -0.0f from 0.0f, which the comparison before it treats as equal.
        EXPECT_EQ(std::signbit(v), std::signbit(back)) << v;
    }
}

TEST(TypedValueApiTest, ValuesWithoutATypedFormAreRefusedWhenEncoded) {
    // The cast gives the null pointer the type of a C string. It has to be refused with an
    // exception, since building a std::string from null is undefined.
    EXPECT_THROW_MSG(Schema::encodeValue(static_cast<const char*>(nullptr)), Schema::_value_type_exception,
                     "Schema::encodeValue() error: a null pointer is not a text");
    // On some platforms long double is no wider than double. The literals below would then not
    // hold the intended values, so this part runs only where the type has a larger range.
    if (std::numeric_limits<long double>::max() > std::numeric_limits<double>::max()) {
        // Out of range works in both directions: 1e400L would become infinity as a double, and
        // 1e-400L would become 0.
        for (const long double v : {1e400L, -1e400L, 1e-400L}) {
            EXPECT_THROW_MSG(Schema::encodeValue(v), Schema::_value_type_exception,
                             "Schema::encodeValue() error: the value is out of range for a Double value");
        }
    }
    // A long double that fits gives exactly the text of the same double.
    EXPECT_EQ(Schema::encodeDouble(0.5), Schema::encodeValue(0.5L));
    // Zero must not be taken for a value that underflowed.
    EXPECT_EQ(Schema::encodeDouble(0.0), Schema::encodeValue(0.0L));
}

TEST(TypedValueApiTest, ValueErrorsBelongToTheSchemaFamily) {
    try {
        // "plain" is not a serialized typed value, so this must throw; if it returns, ADD_FAILURE
        // reports it, as the catch block would otherwise be skipped unnoticed.
        Schema::decodeInt("plain");
        ADD_FAILURE() << "nothing thrown";
    } catch (const Schema::_schema_exception& e) {
        // Copying through the base class cuts off the derived part, so the message has to be held
        // by the base for what() to stay the same.
        const Schema::_schema_exception copy(e);
        EXPECT_STREQ(e.what(), copy.what());
    }
}

}  // namespace
