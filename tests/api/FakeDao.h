#pragma once

// A scriptable IDao and IDaoFactory for the schema tests: every call is
// written to a journal shared by all fakes of a test, so tests can check what
// was asked, in which order and with which arguments.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/dao/IDao.h"
#include "persistence/dao/IDaoFactory.h"
#include "persistence/dao/NonCopyable.h"

namespace apitest {

struct Call {
    std::string dao;  // name of the fake that was called
    std::string op;   // "changeSet", "get", "getAll", "getAllKeys", "query", "exist", "sync"
    std::string key;  // key of get/exist, text of query
    const void* target = nullptr;  // the list or flag that was passed
    bool flagIn = false;           // exist: the flag's value on entry
    std::int32_t kind = -1;
    std::int32_t sortOrder = -1;
    std::uint32_t limit = 0;
    std::vector<DAOCommand> commands;  // changeSet
};

struct Creation {
    std::string factory;
    DaoContext context;  // as the factory received it
    DaoStatus statusIn;
};

struct Journal {
    std::vector<Call> calls;
    std::vector<Creation> creations;
    std::vector<std::string> destroyed;  // names of destroyed fakes
    std::size_t made = 0;                // fakes constructed

    std::vector<Call> callsOf(const std::string& op) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
    std::vector<std::string> sequence() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.dao + "." + c.op);
        return out;
    }
};

// What a fake answers. Tests may change it while the fake is in use.
struct Behaviour {
    bool answer = true;                                       // result of every read and sync
    std::map<std::string, std::vector<DaoRecord>> byKey;      // get: appended for the key
    std::vector<DaoRecord> records;                           // getAll, getAllKeys, query: appended
    bool existAnswer = false;                                 // exist: written into the flag
    std::function<void(const Call&)> hook;                    // runs first in every call; may throw
};

class FakeDao : public IDao, private NonCopyable {
public:
    FakeDao(std::string name, std::shared_ptr<Journal> journal, std::shared_ptr<Behaviour> behaviour)
        : name_(std::move(name)), journal_(std::move(journal)), behaviour_(std::move(behaviour)) {
        ++journal_->made;
    }
    ~FakeDao() override { journal_->destroyed.push_back(name_); }

    void changeSet(const std::vector<DAOCommand>& commands) override {
        Call c = call("changeSet", "", &commands);
        c.commands = commands;
        record(c);
    }
    bool get(const std::string& key, std::vector<DaoRecord>& records) override {
        record(call("get", key, &records));
        const auto found = behaviour_->byKey.find(key);
        if (found != behaviour_->byKey.end())
            records.insert(records.end(), found->second.begin(), found->second.end());
        return behaviour_->answer;
    }
    bool getAll(std::vector<DaoRecord>& records) override {
        record(call("getAll", "", &records));
        return append(records);
    }
    bool getAllKeys(std::vector<DaoRecord>& records) override {
        record(call("getAllKeys", "", &records));
        return append(records);
    }
    bool query(std::vector<DaoRecord>& records, const std::string& text, std::int32_t kind,
               std::int32_t sortOrder, std::uint32_t limit) override {
        Call c = call("query", text, &records);
        c.kind = kind;
        c.sortOrder = sortOrder;
        c.limit = limit;
        record(c);
        return append(records);
    }
    bool exist(const std::string& key, bool& exists) override {
        Call c = call("exist", key, &exists);
        c.flagIn = exists;
        record(c);
        exists = behaviour_->existAnswer;
        return behaviour_->answer;
    }
    bool sync() override {
        record(call("sync", "", nullptr));
        return behaviour_->answer;
    }

private:
    Call call(const char* op, const std::string& key, const void* target) const {
        Call c;
        c.dao = name_;
        c.op = op;
        c.key = key;
        c.target = target;
        return c;
    }
    void record(const Call& c) {
        journal_->calls.push_back(c);
        if (behaviour_->hook) behaviour_->hook(c);
    }
    bool append(std::vector<DaoRecord>& records) const {
        records.insert(records.end(), behaviour_->records.begin(), behaviour_->records.end());
        return behaviour_->answer;
    }

    std::string name_;
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<Behaviour> behaviour_;
};

// A factory whose create is a function of the test. The default makes a fake
// named after the factory, numbered from 1 ("db#1", "db#2"...), and reports DAO_OK.
class FakeFactory : public IDaoFactory {
public:
    using Create = std::function<IDao*(DaoContext&, DaoStatus&, int number)>;

    FakeFactory(std::string name, std::shared_ptr<Journal> journal, Create create)
        : name_(std::move(name)), journal_(std::move(journal)), create_(std::move(create)) {}

    IDao* create(DaoContext& context, DaoStatus& status) override {
        journal_->creations.push_back({name_, context, status});
        return create_(context, status, ++count_);
    }

private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
    Create create_;
    int count_ = 0;
};

// A set of fakes for one test: a DB factory and a backend factory that share a
// journal, each making fakes with its own behaviour, installed in the registry.
struct FakeDaos {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<Behaviour> db = std::make_shared<Behaviour>();
    std::shared_ptr<Behaviour> backend = std::make_shared<Behaviour>();

    // Rewrites of create for a test; by default status DAO_OK and a new fake.
    FakeFactory::Create dbCreate;
    FakeFactory::Create backendCreate;

    IDao* makeDb(int number) const { return new FakeDao("db#" + std::to_string(number), journal, db); }
    IDao* makeBackend(int number) const {
        return new FakeDao("backend#" + std::to_string(number), journal, backend);
    }

    // Installs factories that forward to dbCreate / backendCreate (read at each
    // call, so a test may set them after install()).
    void install() {
        DaoFactoryRegistry::setDBDaoFactory(
            std::make_unique<FakeFactory>("db", journal,
                                          [this](DaoContext& c, DaoStatus& s, int n) -> IDao* {
                                              if (dbCreate) return dbCreate(c, s, n);
                                              s = DAO_OK;
                                              return makeDb(n);
                                          })
                .release());
        DaoFactoryRegistry::setBackendDaoFactory(
            std::make_unique<FakeFactory>("backend", journal,
                                          [this](DaoContext& c, DaoStatus& s, int n) -> IDao* {
                                              if (backendCreate) return backendCreate(c, s, n);
                                              s = DAO_OK;
                                              return makeBackend(n);
                                          })
                .release());
    }
};

}  // namespace apitest
