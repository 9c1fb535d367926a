// splitTypedValue never fails on any text and reads it as the QtXml path
// does, and joinTypedValue followed by splitTypedValue gives back every value
// text with every type code 1 to 5.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "persistence/serialization/TypedValue.h"
#include "serialization/TypedValueCodec.h"

using fuzzsupport::fail;
using fuzzsupport::quoted;

// Uses the whole input, with no operation byte, in two roles: first as a possibly serialized text
// to split, then as a plain value to wrap and unwrap.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const RawValue split = splitTypedValue(input);
    if (split.type < 0 || split.type > 5) fail("split gave type " + std::to_string(split.type));
    // Type 0 marks a text that was not recognized as a typed value, so nothing may be stripped
    // from it.
    if (split.type == 0 && split.text != input) fail("a raw text did not come back whole: " + quoted(input));
    const RawValue reference = typedvalue::splitWithQtXml(input);
    if (reference.text != split.text || reference.type != split.type)
        fail("the fast split of " + quoted(input) + " differs from the QtXml path");
    // Compares text and type rather than the joined string, since the input may spell the same
    // value differently from joinTypedValue.
    if (split.type != 0) {
        const RawValue again = splitTypedValue(joinTypedValue(split));
        if (again.text != split.text || again.type != split.type)
            fail("a typed value split of " + quoted(input) + " does not survive join and split");
    }

    // An input that itself looks serialized must come back still wrapped: only the outer layer
    // added here may be removed.
    for (std::int32_t code = 1; code <= 5; ++code) {
        const std::string joined = joinTypedValue(input, code);
        const RawValue back = splitTypedValue(joined);
        if (back.text != input || back.type != code)
            fail("join/split of " + quoted(input) + " with type " + std::to_string(code) + " gave " +
                 quoted(back.text) + " with type " + std::to_string(back.type));
    }
    // Codes outside 1 to 5 add no wrapper; 0 and 6 sit just beyond each end of that range.
    for (std::int32_t code : {0, -1, 6, 1000}) {
        if (joinTypedValue(input, code) != input)
            fail("join with type " + std::to_string(code) + " changed " + quoted(input));
    }
    return 0;
}
