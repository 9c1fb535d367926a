#include "persistence/dao/DaoFactoryRegistry.h"

#include <memory>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/dao/NullDao.h"
#include "support/TestSupport.h"

namespace {

// What the fakes did, shared by the fakes of one test.
struct Counters {
    int creates = 0;
    int destroyed = 0;
};

// A DAO that does not depend on its factory: it answers sync() with true.
class FakeDao : public NullDao {
public:
    bool sync() override { return true; }
};

// A factory that counts its calls and its destruction, rewrites the context
// and sets the status it was given.
class CountingFactory : public IDaoFactory {
public:
    CountingFactory(Counters& counters, const char* tag, DaoStatus result = DAO_OK)
        : counters_(counters), tag_(tag), result_(result) {}
    ~CountingFactory() override { ++counters_.destroyed; }

    IDao* create(DaoContext& context, DaoStatus& status) override {
        ++counters_.creates;
        context.schemaName = tag_;
        context.schemaId = 77;
        status = result_;
        return new FakeDao();
    }

private:
    Counters& counters_;
    const char* tag_;
    DaoStatus result_;
};

class ThrowingFactory : public IDaoFactory {
public:
    IDao* create(DaoContext& context, DaoStatus& status) override {
        context.domainId = "rewritten before the error";
        status = DAO_SCHEMA_NOT_AVAILABLE;
        throw _SchemaNotFoundDaoException("no such schema");
    }
};

// One of the registry's two slots, with the calls that work on it.
struct Slot {
    const char* name;
    void (*install)(IDaoFactory*);
    void (*restore)();
    IDao* (*create)(DaoContext&, DaoStatus&);
};

const Slot kDBSlot = {"DB", DaoFactoryRegistry::setDBDaoFactory,
                      DaoFactoryRegistry::restoreDefaultDBDaoFactory,
                      DaoFactoryRegistry::createDBDao};
const Slot kBackendSlot = {"Backend", DaoFactoryRegistry::setBackendDaoFactory,
                           DaoFactoryRegistry::restoreDefaultBackendDaoFactory,
                           DaoFactoryRegistry::createBackendDao};

// Which factory of slot makes a DAO now: a fake's tag, or "default". The
// default DB factory refuses the empty schema name before it touches any
// file; the default backend factory gives a NullDao.
std::string madeBy(const Slot& slot, DaoStatus expected = DAO_OK) {
    DaoContext context;
    DaoStatus status = DAO_SOURCE_NOT_AVAILABLE;
    std::unique_ptr<IDao> dao;
    try {
        dao.reset(slot.create(context, status));
    } catch (const _InvalidSchemaNameDaoException&) {
        return "default";
    }
    EXPECT_NE(nullptr, dao);
    EXPECT_EQ(expected, status);
    return dynamic_cast<FakeDao*>(dao.get()) != nullptr ? context.schemaName : "default";
}

// Puts both defaults back even when a test fails half-way.
class DaoFactoryRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        DaoFactoryRegistry::restoreDefaultDBDaoFactory();
        DaoFactoryRegistry::restoreDefaultBackendDaoFactory();
    }
};

// The rules of installing and restoring, the same for both slots: one table
// row per slot.
class RegistrySlotTest : public DaoFactoryRegistryTest,
                         public ::testing::WithParamInterface<Slot> {};

INSTANTIATE_TEST_SUITE_P(BothSlots, RegistrySlotTest, ::testing::Values(kDBSlot, kBackendSlot),
                         [](const ::testing::TestParamInfo<Slot>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(RegistrySlotTest, InstallingAFactoryDestroysTheOneBefore) {
    const Slot& slot = GetParam();
    Counters f, g;
    slot.install(new CountingFactory(f, "F"));
    EXPECT_EQ("F", madeBy(slot));
    slot.install(new CountingFactory(g, "G", DAO_REMOTE_METADATA_RETRIEVED));
    EXPECT_EQ(1, f.destroyed);
    EXPECT_EQ(0, g.destroyed);
    EXPECT_EQ("G", madeBy(slot, DAO_REMOTE_METADATA_RETRIEVED));
    EXPECT_EQ(1, f.creates);
    EXPECT_EQ(1, g.creates);

    slot.restore();
    EXPECT_EQ(1, g.destroyed);
    EXPECT_EQ("default", madeBy(slot));
    // With the default current, restoring or installing null destroys nothing
    // more (a second destruction of G would be caught by the sanitizers too).
    slot.restore();
    slot.install(nullptr);
    EXPECT_EQ(1, f.destroyed);
    EXPECT_EQ(1, g.destroyed);
}

TEST_P(RegistrySlotTest, NullRestoresTheDefaultLikeRestore) {
    const Slot& slot = GetParam();
    Counters f;
    slot.install(new CountingFactory(f, "F"));
    EXPECT_EQ("F", madeBy(slot));
    slot.install(nullptr);
    EXPECT_EQ(1, f.destroyed);
    EXPECT_EQ("default", madeBy(slot));
    EXPECT_EQ(1, f.creates);
}

TEST_P(RegistrySlotTest, InstallingTheCurrentFactoryAgainIsIgnored) {
    const Slot& slot = GetParam();
    Counters f;
    auto* factory = new CountingFactory(f, "F");
    slot.install(factory);
    slot.install(factory);
    EXPECT_EQ(0, f.destroyed);
    EXPECT_EQ("F", madeBy(slot));
    slot.restore();
    EXPECT_EQ(1, f.destroyed);
}

TEST_P(RegistrySlotTest, DaoOutlivesItsReplacedFactory) {
    const Slot& slot = GetParam();
    Counters f;
    slot.install(new CountingFactory(f, "F"));
    DaoContext context;
    DaoStatus status = DAO_OK;
    std::unique_ptr<IDao> dao(slot.create(context, status));
    slot.restore();
    ASSERT_EQ(1, f.destroyed);
    EXPECT_TRUE(dao->sync());
}

TEST_F(DaoFactoryRegistryTest, DBAndBackendFactoriesAreIndependent) {
    Counters d, b;
    DaoFactoryRegistry::setDBDaoFactory(new CountingFactory(d, "D"));
    DaoFactoryRegistry::setBackendDaoFactory(new CountingFactory(b, "B"));
    EXPECT_EQ("D", madeBy(kDBSlot));
    EXPECT_EQ("B", madeBy(kBackendSlot));
    DaoFactoryRegistry::restoreDefaultBackendDaoFactory();
    EXPECT_EQ(0, d.destroyed);
    EXPECT_EQ(1, b.destroyed);
    EXPECT_EQ("D", madeBy(kDBSlot));
    EXPECT_EQ("default", madeBy(kBackendSlot));
}

TEST_F(DaoFactoryRegistryTest, DefaultBackendGivesNullDaoAndLeavesTheContext) {
    DaoContext context;
    context.appId = "app";
    context.userId = "user";
    context.deviceId = "device";
    context.schemaName = "schema";
    context.domainId = "7";
    context.properties = {{"STORAGE_STRATEGY", "LOCAL_REMOTE"}, {"MULTIVALUED", "NO"}};
    context.schemaId = 12;
    const DaoContext before = context;
    DaoStatus status = DAO_SOURCE_NOT_AVAILABLE;

    std::unique_ptr<IDao> dao(DaoFactoryRegistry::createBackendDao(context, status));
    ASSERT_NE(nullptr, dynamic_cast<NullDao*>(dao.get()));
    EXPECT_EQ(DAO_OK, status);
    EXPECT_EQ(before.appId, context.appId);
    EXPECT_EQ(before.userId, context.userId);
    EXPECT_EQ(before.deviceId, context.deviceId);
    EXPECT_EQ(before.schemaName, context.schemaName);
    EXPECT_EQ(before.domainId, context.domainId);
    EXPECT_EQ(before.properties, context.properties);
    EXPECT_EQ(before.schemaId, context.schemaId);
}

TEST_F(DaoFactoryRegistryTest, ErrorsAndOutputsOfCreateReachTheCaller) {
    DaoFactoryRegistry::setDBDaoFactory(new ThrowingFactory());
    DaoContext context;
    DaoStatus status = DAO_OK;
    EXPECT_THROW_MSG(DaoFactoryRegistry::createDBDao(context, status), _SchemaNotFoundDaoException,
                     "no such schema");
    EXPECT_EQ(DAO_SCHEMA_NOT_AVAILABLE, status);
    EXPECT_EQ("rewritten before the error", context.domainId);

    Counters f;
    DaoFactoryRegistry::setDBDaoFactory(new CountingFactory(f, "F"));
    DaoContext rewritten;
    DaoStatus ok = DAO_SOURCE_NOT_AVAILABLE;
    std::unique_ptr<IDao> dao(DaoFactoryRegistry::createDBDao(rewritten, ok));
    EXPECT_EQ("F", rewritten.schemaName);
    EXPECT_EQ(77, rewritten.schemaId);
    EXPECT_EQ(DAO_OK, ok);
}

}  // namespace
