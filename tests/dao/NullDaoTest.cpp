/*
 * Pins down a DAO that stores nothing: reads return false and leave the caller's arguments alone,
 * change sets vanish without an exception, and the factory hands out such a DAO with DAO_OK
 * whatever context or status it is given. The read and factory tests fill the arguments beforehand
 * and compare them afterwards, so a call that cleared, filled or merely reset them would show.
 */
#include "persistence/dao/NullDao.h"

#include <memory>

#include "support/TestSupport.h"

namespace {

std::vector<DaoRecord> someRecords() {
    DaoRecord a;
    a.key = "k1";
    a.value = "<StringWrapper><data>v</data></StringWrapper>";
    a.version = 3;
    DaoRecord b;
    b.key = "k2";
    return {a, b};
}

// The sizes are compared first, so y[i] stays in range in the loop.
bool same(const std::vector<DaoRecord>& x, const std::vector<DaoRecord>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].key != y[i].key || x[i].value != y[i].value || x[i].version != y[i].version)
            return false;
    return true;
}

TEST(NullDaoTest, EveryReadReturnsFalseAndLeavesItsArguments) {
    NullDao dao;
    // The empty start catches a read that appends records; the two records catch one that clears
    // the list.
    for (const std::vector<DaoRecord>& start : {std::vector<DaoRecord>{}, someRecords()}) {
        SCOPED_TRACE(start.size());
        std::vector<DaoRecord> records = start;
        EXPECT_FALSE(dao.get("k1", records));
        EXPECT_TRUE(same(start, records)) << "get";
        EXPECT_FALSE(dao.getAll(records));
        EXPECT_TRUE(same(start, records)) << "getAll";
        EXPECT_FALSE(dao.getAllKeys(records));
        EXPECT_TRUE(same(start, records)) << "getAllKeys";
        EXPECT_FALSE(dao.query(records, "k", DAO_QUERY_STARTS_WITH, DAO_SORT_ASCENDING, 0));
        EXPECT_TRUE(same(start, records)) << "query";
    }
    // Both start values are needed: from false alone, an exist() that wrote false would go
    // unnoticed.
    for (bool flag : {false, true}) {
        bool exists = flag;
        EXPECT_FALSE(dao.exist("k1", exists));
        EXPECT_EQ(flag, exists);
    }
    EXPECT_FALSE(dao.sync());
}

TEST(NullDaoTest, ChangeSetAcceptsAnyListWithoutEffect) {
    NullDao dao;
    DAOCommand set;
    set.key = "k1";
    set.value = "v";
    DAOCommand removeAll;
    removeAll.type = DAOCommand::REMOVE_ALL;
    DAOCommand unknown;
    unknown.type = static_cast<DAOCommand::CommandType>(42);
    unknown.key = std::string(500, 'k');
    EXPECT_NO_THROW(dao.changeSet({}));
    EXPECT_NO_THROW(dao.changeSet({set, removeAll, unknown}));
    std::vector<DaoRecord> records;
    EXPECT_FALSE(dao.getAll(records));
    EXPECT_TRUE(records.empty());
}

TEST(NullDaoTest, FactoryAlwaysSucceedsAndLeavesTheContext) {
    NullDaoFactory factory;
    DaoContext blank;
    DaoContext full;
    full.schemaName = "s";
    full.domainId = "d";
    full.properties = {{"STORAGE_STRATEGY", "LOCAL_REMOTE"}};
    full.schemaId = -1;
    for (DaoContext* context : {&blank, &full}) {
        const DaoContext before = *context;
        // Starting at DAO_OK alone could not show that create() sets the status; the other two
        // values must be overwritten.
        for (DaoStatus start : {DAO_OK, DAO_SCHEMA_NOT_AVAILABLE, static_cast<DaoStatus>(99)}) {
            DaoStatus status = start;
            std::unique_ptr<IDao> dao(factory.create(*context, status));
            EXPECT_NE(nullptr, dynamic_cast<NullDao*>(dao.get()));
            EXPECT_EQ(DAO_OK, status);
            EXPECT_EQ(before.schemaName, context->schemaName);
            EXPECT_EQ(before.domainId, context->domainId);
            EXPECT_EQ(before.properties, context->properties);
            EXPECT_EQ(before.schemaId, context->schemaId);
        }
    }
}

}  // namespace
