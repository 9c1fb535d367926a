#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "persistence/dao/DaoTypes.h"

// Implemented beside IDao by a DAO that can hand its records over one at a
// time, as it reads them, instead of collecting them in a list first. The
// schema finds it with dynamic_cast; a DAO without it is read through IDao.
//
// The record handed to visit lives until visit returns and may be taken apart
// (its texts moved out). An exception thrown by visit ends the visit and
// propagates; the DAO is left ready for its next operation. Errors of the data
// source are the _BaseDaoException family, as with IDao.
class RecordStreamDao {
public:
    using Visitor = std::function<void(DaoRecord& record)>;

    // Each record of the schema in the order IDao::getAll gives them, read in
    // whichever way the DAO reads them fastest (not necessarily as getAll does).
    // expected, when given, receives before the first record about how many
    // records there are (0 when the DAO cannot tell): a caller that gives it
    // collects the records, and the DAO may then give back memory of its own
    // as the caller's collection grows.
    virtual void visitAll(const Visitor& visit, std::size_t* expected) = 0;
    // Each record that IDao::query would append, in its order; the number of
    // records visited.
    virtual std::size_t visitQuery(const std::string& text, std::int32_t kind,
                                   std::int32_t sortOrder, std::uint32_t limit,
                                   const Visitor& visit) = 0;

protected:
    RecordStreamDao() = default;
    ~RecordStreamDao() = default;
};
