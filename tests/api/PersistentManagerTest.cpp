// PersistentManager: how each entry point builds its schema, and the device id
// read sealed from the identity configuration.

#include "FakeDao.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/platform/SealService.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using apitest::FakeDaos;
using Props = std::map<std::string, std::string>;

// Each test gets fake DAOs, a fresh seal key file named by the environment variable, and an
// identity configuration that points to a missing file. A test that needs a device id therefore
// has to call setIdentity() first, and a test that does not call it shows that the configuration
// was not needed.
class PersistentManagerTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        fakes.install();
        keyEnv.set(dir.file("seal.key"));
        SealService::generateKeyFile(dir.file("seal.key"));
        ConfigService::useFile(ConfigService::IDENTITY, dir.file("no-such-identity.ini"));
    }

    void setIdentity(const Props& values) { ConfigService::useValues(ConfigService::IDENTITY, values); }
    // The first creation in the journal. After a second schema is built this still shows the first
    // one, so such a test clears the journal or indexes it itself; with no creation, at() throws.
    const DaoContext& dbContext() const { return fakes.journal->creations.at(0).context; }

    FakeDaos fakes;
    ScopedEnv keyEnv{"PERSISTENCE_SEAL_KEY_FILE", nullptr};
};

TEST_F(PersistentManagerTest, InitReadsAndUnsealsTheDeviceIdEveryTime) {
    // The id is stored sealed, and the plain text has to appear in the context, so init both read
    // and unsealed it.
    setIdentity({{"Identities/AgentID", SealService::seal("device-42")}});
    KeyValueSchema schema = PersistentManager::init("s", "dom", "app", "user", true);
    EXPECT_EQ("device-42", dbContext().deviceId);
    EXPECT_EQ("LOCAL_REMOTE", schema.getProperty("STORAGE_STRATEGY"));
    EXPECT_EQ("app", dbContext().appId);
    EXPECT_EQ("user", dbContext().userId);
    EXPECT_EQ("dom", dbContext().domainId);
    EXPECT_EQ("s", dbContext().schemaName);

    setIdentity({{"Identities/AgentID", SealService::seal("device-43")}});
    PersistentManager::init("s", "dom", "app", "user", true);
    // A local-remote schema makes two creations. Two calls of init give four, and the second
    // call's first creation is at index 2.
    ASSERT_EQ(4u, fakes.journal->creations.size());
    EXPECT_EQ("device-43", fakes.journal->creations[2].context.deviceId) << "nothing is cached";
}

TEST_F(PersistentManagerTest, DeviceIdErrorsComeBeforeAnySchema) {
    // SetUp left the identity file missing, which gives the message about opening. The next case
    // has a configuration without AgentID and gets the other message.
    EXPECT_THROW_MSG(PersistentManager::init("s", "dom", "app", "user", true), PersistentManager::_cant_get_device_id,
                     "cant_get_device_id due to: can't open configuration manager");
    setIdentity({{"Identities/Other", "x"}});
    Props props;
    EXPECT_THROW_MSG(PersistentManager::init("s", "dom", "app", "user", true, props),
                     PersistentManager::_cant_get_device_id,
                     "cant_get_device_id due to: the parameter doesn't exists in the configuration file");
    // The map is filled with the effective properties when a schema is built; still empty, it
    // shows that the error came before that.
    EXPECT_TRUE(props.empty());
    EXPECT_TRUE(fakes.journal->creations.empty());

    // A sealing error passes unchanged.
    setIdentity({{"Identities/AgentID", "not sealed"}});
    // The type differs from the two cases above: a value that is present but cannot be unsealed is
    // not wrapped in _cant_get_device_id.
    EXPECT_THROW(PersistentManager::init("s", "dom", "app", "user", true), SealService::SealError);
    EXPECT_TRUE(fakes.journal->creations.empty());
}

TEST_F(PersistentManagerTest, InitWithoutTheFlagNeverReadsTheConfiguration) {
    setIdentity({{"Identities/AgentID", "not sealed"}});  // reading it would throw
    KeyValueSchema schema = PersistentManager::init("s", "dom", "app", "user", false);
    // Without the flag the device id stays empty, although the schema is local-remote all the
    // same.
    EXPECT_EQ("", dbContext().deviceId);
    EXPECT_EQ("LOCAL_REMOTE", schema.getProperty("STORAGE_STRATEGY"));
}

TEST_F(PersistentManagerTest, InitLocalBindsTheLocalDeviceWithoutConfiguration) {
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "identity holds a value that cannot be unsealed" : "no identity configuration");
        if (configured) setIdentity({{"Identities/AgentID", "not sealed"}});
        // dbContext() reads the first creation, so the earlier pass has to be removed for it to
        // show this one.
        fakes.journal->creations.clear();
        KeyValueSchema schema = PersistentManager::initLocal("s", "dom", "app", "user");
        EXPECT_EQ("LOCAL_DEVICE", dbContext().deviceId);
        EXPECT_EQ("LOCAL", schema.getProperty("STORAGE_STRATEGY"));
    }
}

TEST_F(PersistentManagerTest, FormsWithAMapLeaveTheEffectivePropertiesInIt) {
    Props local{{"OWN", "1"}, {"AUTO_FLUSH", "NO"}};
    KeyValueSchema a = PersistentManager::initLocal("s", "dom", "app", "user", local);
    // The caller's AUTO_FLUSH of NO wins over the default YES, the unknown OWN is kept, and the
    // two entries the caller left out are added.
    EXPECT_EQ((Props{{"AUTO_FLUSH", "NO"}, {"MULTIVALUED", "NO"}, {"OWN", "1"}, {"STORAGE_STRATEGY", "LOCAL"}}),
              local);

    Props remote;
    KeyValueSchema b = PersistentManager::init("s", "dom", "app", "user", false, remote);
    EXPECT_EQ((Props{{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"STORAGE_STRATEGY", "LOCAL_REMOTE"}}), remote);
    // The form without a map has to end with the same properties as the form given an empty one,
    // here and for initLocal below.
    EXPECT_EQ(remote, PersistentManager::init("s", "dom", "app", "user", false).getProperties());
    Props empty;
    EXPECT_EQ(PersistentManager::initLocal("s", "dom", "app", "user", empty).getProperties(),
              PersistentManager::initLocal("s", "dom", "app", "user").getProperties());
}

TEST_F(PersistentManagerTest, SchemaErrorsPassUnchanged) {
    // Multi-valued is accepted on a local schema, so it is the combination with init's
    // local-remote strategy that is refused.
    Props props{{"MULTIVALUED", "YES"}};
    EXPECT_THROW_MSG(PersistentManager::init("s", "dom", "app", "user", false, props),
                     Schema::_property_not_supported_exception,
                     "Multi-valued is not supported on local-remote schemas");
}

TEST(PersistentManagerErrorTest, CopiedOrAssignedErrorKeepsItsMessage) {
    const PersistentManager::_cant_get_device_id original("why");
    const PersistentManager::_cant_get_device_id copy(original);
    EXPECT_STREQ("why", copy.what());
    // Starts with a different text, so that the check below can pass only if the assignment
    // replaced it.
    PersistentManager::_cant_get_device_id assigned("other");
    assigned = original;
    EXPECT_STREQ("why", assigned.what());
}

// The manager holds nothing: it is made, copied and assigned freely.
TEST(PersistentManagerObjectTest, IsMadeCopiedAndAssigned) {
    PersistentManager first;
    const PersistentManager second(first);
    // Comparing addresses shows that the assignment returns its left operand and not a copy.
    EXPECT_EQ(&first, &(first = second));
}

}  // namespace
