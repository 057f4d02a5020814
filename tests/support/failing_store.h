#pragma once
// A store decorator for tests: forwards every call to a real store, records the name of each call
// in order, and can make the Nth call of any named operation raise an error before it reaches
// the real store (for example "replaceColumns", midway through a report's Save), or run an
// action first.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/library_error.h"
#include "library/store.h"

namespace qel::testing {

class FailingStore : public Store {
  public:
    explicit FailingStore(std::shared_ptr<Store> inner) : inner_(std::move(inner)) {}

    // The `nth` call (counted from 1, from now on) of `operation` raises `error`.
    void failOn(const std::string& operation, int nth = 1,
                Error error = Error(liberr::kCatalogue, "Injected failure", kLibrarySource)) {
        failures_[operation].push_back({counts_[operation] + nth, std::move(error)});
    }
    // Every call of `operation` from now on raises `error`.
    void failAlways(const std::string& operation,
                    Error error = Error(liberr::kCatalogue, "Injected failure", kLibrarySource)) {
        always_[operation] = std::move(error);
    }
    // `action` runs before every call of `operation` reaches the real store (for example to cut
    // the store's connection midway through a save).
    void beforeCall(const std::string& operation, std::function<void()> action) {
        before_[operation] = std::move(action);
    }
    void clearFailures() {
        failures_.clear();
        always_.clear();
        before_.clear();
    }
    const std::vector<std::string>& calls() const { return calls_; }
    int callCount(const std::string& operation) const {
        auto it = counts_.find(operation);
        return it == counts_.end() ? 0 : it->second;
    }
    void clearCalls() { calls_.clear(); }
    Store& inner() { return *inner_; }

    void beginWrite() override {
        hit("beginWrite");
        inner_->beginWrite();
    }
    void commit() override {
        hit("commit");
        inner_->commit();
    }
    void rollback() override {
        hit("rollback");
        inner_->rollback();
    }
    std::optional<LockedRow> lockRow(RowKind kind, int32_t id) override {
        hit("lockRow");
        return inner_->lockRow(kind, id);
    }
    std::optional<RowStamp> rowStamp(RowKind kind, int32_t id) override {
        hit("rowStamp");
        return inner_->rowStamp(kind, id);
    }
    int32_t storageMode() override {
        hit("storageMode");
        return inner_->storageMode();
    }
    void setStorageMode(int32_t mode) override {
        hit("setStorageMode");
        inner_->setStorageMode(mode);
    }
    std::optional<std::string> setting(const std::string& key) override {
        hit("setting");
        return inner_->setting(key);
    }
    void setSetting(const std::string& key, const std::string& value) override {
        hit("setSetting");
        inner_->setSetting(key, value);
    }
    std::vector<ConnectionRow> connectionRows() override {
        hit("connectionRows");
        return inner_->connectionRows();
    }
    void updateConnectionRow(const ConnectionRow& row) override {
        hit("updateConnectionRow");
        inner_->updateConnectionRow(row);
    }
    std::optional<UserRecord> user(int32_t id) override {
        hit("user");
        return inner_->user(id);
    }
    int32_t insertUser(const UserRecord& user) override {
        hit("insertUser");
        return inner_->insertUser(user);
    }
    bool updateUser(const UserRecord& user) override {
        hit("updateUser");
        return inner_->updateUser(user);
    }
    bool removeUser(int32_t id) override {
        hit("removeUser");
        return inner_->removeUser(id);
    }
    std::vector<IdName> checkedOutDocuments(int32_t idUser) override {
        hit("checkedOutDocuments");
        return inner_->checkedOutDocuments(idUser);
    }
    RecordSetPtr users() override {
        hit("users");
        return inner_->users();
    }
    std::optional<CategoryRecord> category(int32_t id) override {
        hit("category");
        return inner_->category(id);
    }
    int32_t insertCategory(const CategoryRecord& category) override {
        hit("insertCategory");
        return inner_->insertCategory(category);
    }
    void updateCategory(const CategoryRecord& category) override {
        hit("updateCategory");
        inner_->updateCategory(category);
    }
    void deleteCategory(int32_t id) override {
        hit("deleteCategory");
        inner_->deleteCategory(id);
    }
    int32_t countCategoryChildren(int32_t id) override {
        hit("countCategoryChildren");
        return inner_->countCategoryChildren(id);
    }
    bool isInSubtree(int32_t id, int32_t ancestor) override {
        hit("isInSubtree");
        return inner_->isInSubtree(id, ancestor);
    }
    RecordSetPtr categories(int32_t idRoot, int32_t maxDepth) override {
        hit("categories");
        return inner_->categories(idRoot, maxDepth);
    }
    std::optional<ReportRecord> report(int32_t id) override {
        hit("report");
        return inner_->report(id);
    }
    std::optional<int32_t> documentType(int32_t id) override {
        hit("documentType");
        return inner_->documentType(id);
    }
    std::optional<int32_t> checkedOutBy(int32_t id) override {
        hit("checkedOutBy");
        return inner_->checkedOutBy(id);
    }
    int32_t insertDocument(const ReportRecord& report) override {
        hit("insertDocument");
        return inner_->insertDocument(report);
    }
    void updateDocument(const ReportRecord& report) override {
        hit("updateDocument");
        inner_->updateDocument(report);
    }
    void replaceColumns(int32_t idReport, const std::vector<ColumnRecord>& columns) override {
        hit("replaceColumns");
        inner_->replaceColumns(idReport, columns);
    }
    void replaceDataSettings(int32_t idReport,
                             const std::optional<DataSettingsRecord>& data) override {
        hit("replaceDataSettings");
        inner_->replaceDataSettings(idReport, data);
    }
    void setDocumentCategory(int32_t id, int32_t idCateg, int32_t deletedFrom) override {
        hit("setDocumentCategory");
        inner_->setDocumentCategory(id, idCateg, deletedFrom);
    }
    std::optional<int32_t> deletedFrom(int32_t id) override {
        hit("deletedFrom");
        return inner_->deletedFrom(id);
    }
    void setDocumentType(int32_t id, int32_t documentType) override {
        hit("setDocumentType");
        inner_->setDocumentType(id, documentType);
    }
    void setCheckedOutBy(int32_t id, int32_t idUser) override {
        hit("setCheckedOutBy");
        inner_->setCheckedOutBy(id, idUser);
    }
    void deleteDocument(int32_t id) override {
        hit("deleteDocument");
        inner_->deleteDocument(id);
    }
    RecordSetPtr documents(int32_t idCateg) override {
        hit("documents");
        return inner_->documents(idCateg);
    }
    void keepReportVersion(const ReportRecord& replaced) override {
        hit("keepReportVersion");
        inner_->keepReportVersion(replaced);
    }
    std::vector<ReportRecord> reportVersions(int32_t idReport) override {
        hit("reportVersions");
        return inner_->reportVersions(idReport);
    }
    std::optional<ReportRecord> reportVersion(int32_t idReport, int64_t version) override {
        hit("reportVersion");
        return inner_->reportVersion(idReport, version);
    }
    RecordSetPtr linkedDocuments(LinkKind kind, int32_t id) override {
        hit("linkedDocuments");
        return inner_->linkedDocuments(kind, id);
    }
    RecordSetPtr linkCandidates(LinkKind kind, int32_t id) override {
        hit("linkCandidates");
        return inner_->linkCandidates(kind, id);
    }
    void replaceLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override {
        hit("replaceLinks");
        inner_->replaceLinks(kind, id, linked);
    }
    void deleteLinks(LinkKind kind, int32_t id, const std::vector<int32_t>& linked) override {
        hit("deleteLinks");
        inner_->deleteLinks(kind, id, linked);
    }
    std::vector<IdName> documentsLinkingTo(LinkKind kind, int32_t id) override {
        hit("documentsLinkingTo");
        return inner_->documentsLinkingTo(kind, id);
    }
    std::vector<DataSourceRecord> dataSources() override {
        hit("dataSources");
        return inner_->dataSources();
    }
    std::optional<DataSourceRecord> dataSource(int32_t id) override {
        hit("dataSource");
        return inner_->dataSource(id);
    }
    int32_t insertDataSource(const DataSourceRecord& ds) override {
        hit("insertDataSource");
        return inner_->insertDataSource(ds);
    }
    bool updateDataSource(const DataSourceRecord& ds) override {
        hit("updateDataSource");
        return inner_->updateDataSource(ds);
    }
    bool deleteDataSource(int32_t id) override {
        hit("deleteDataSource");
        return inner_->deleteDataSource(id);
    }
    std::vector<IdName> macroCategories() override {
        hit("macroCategories");
        return inner_->macroCategories();
    }
    bool macroCategoryExists(int32_t id) override {
        hit("macroCategoryExists");
        return inner_->macroCategoryExists(id);
    }
    int32_t insertMacroCategory(const std::string& name) override {
        hit("insertMacroCategory");
        return inner_->insertMacroCategory(name);
    }
    bool renameMacroCategory(int32_t id, const std::string& name) override {
        hit("renameMacroCategory");
        return inner_->renameMacroCategory(id, name);
    }
    bool deleteMacroCategory(int32_t id) override {
        hit("deleteMacroCategory");
        return inner_->deleteMacroCategory(id);
    }
    int32_t countMacros(int32_t idCateg) override {
        hit("countMacros");
        return inner_->countMacros(idCateg);
    }
    std::vector<IdName> macros(int32_t idCateg) override {
        hit("macros");
        return inner_->macros(idCateg);
    }
    int32_t insertMacro(int32_t idCateg, const std::string& name) override {
        hit("insertMacro");
        return inner_->insertMacro(idCateg, name);
    }
    bool updateMacro(int32_t id, const std::string& name, int32_t idCateg) override {
        hit("updateMacro");
        return inner_->updateMacro(id, name, idCateg);
    }
    bool deleteMacro(int32_t id) override {
        hit("deleteMacro");
        return inner_->deleteMacro(id);
    }
    std::optional<std::string> macroText(int32_t id) override {
        hit("macroText");
        return inner_->macroText(id);
    }
    bool setMacroText(int32_t id, const std::string& text, const RowStamp& change) override {
        hit("setMacroText");
        return inner_->setMacroText(id, text, change);
    }
    void keepMacroTextVersion(int32_t id) override {
        hit("keepMacroTextVersion");
        inner_->keepMacroTextVersion(id);
    }
    std::vector<MacroTextVersionRecord> macroTextVersions(int32_t id) override {
        hit("macroTextVersions");
        return inner_->macroTextVersions(id);
    }
    bool ownerExists(OwnerKind kind, int32_t id) override {
        hit("ownerExists");
        return inner_->ownerExists(kind, id);
    }
    std::vector<IdName> macroReferences(OwnerKind kind, int32_t ownerId) override {
        hit("macroReferences");
        return inner_->macroReferences(kind, ownerId);
    }
    std::vector<IdName> macroReferrers(OwnerKind kind, int32_t idMacro) override {
        hit("macroReferrers");
        return inner_->macroReferrers(kind, idMacro);
    }
    std::vector<SearchRecord> search(const std::vector<std::string>& terms,
                                     int32_t limit) override {
        hit("search");
        return inner_->search(terms, limit);
    }
    void replaceMacroReferences(OwnerKind kind, int32_t ownerId,
                                const std::vector<int32_t>& macroIds) override {
        hit("replaceMacroReferences");
        inner_->replaceMacroReferences(kind, ownerId, macroIds);
    }

    int64_t insertRun(const RunRecord& run) override {
        hit("insertRun");
        return inner_->insertRun(run);
    }
    bool touchRun(int64_t id, double heartbeat) override {
        hit("touchRun");
        return inner_->touchRun(id, heartbeat);
    }
    bool finishRun(const RunRecord& run, const std::vector<RunWarningRecord>& warnings) override {
        hit("finishRun");
        return inner_->finishRun(run, warnings);
    }
    std::optional<RunRecord> run(int64_t id) override {
        hit("run");
        return inner_->run(id);
    }
    std::vector<RunRecord> runs(int32_t idReport, int32_t limit) override {
        hit("runs");
        return inner_->runs(idReport, limit);
    }
    std::vector<RunWarningRecord> runWarnings(int64_t idRun) override {
        hit("runWarnings");
        return inner_->runWarnings(idRun);
    }

    bool sharedQueue() override {
        hit("sharedQueue");
        return inner_->sharedQueue();
    }
    int64_t insertJob(const JobRecord& job) override {
        hit("insertJob");
        return inner_->insertJob(job);
    }
    std::optional<JobRecord> job(int64_t id) override {
        hit("job");
        return inner_->job(id);
    }
    std::vector<JobRecord> jobs(int32_t limit, bool activeOnly) override {
        hit("jobs");
        return inner_->jobs(limit, activeOnly);
    }
    std::optional<JobState> cancelJob(int64_t id) override {
        hit("cancelJob");
        return inner_->cancelJob(id);
    }
    JobClaim claimJob(const std::string& worker, int32_t defaultSourceLimit) override {
        hit("claimJob");
        return inner_->claimJob(worker, defaultSourceLimit);
    }
    std::optional<bool> beatJob(int64_t id, const std::string& worker, int32_t attempt,
                                int64_t rows) override {
        hit("beatJob");
        return inner_->beatJob(id, worker, attempt, rows);
    }
    bool finishJob(const JobRecord& job) override {
        hit("finishJob");
        return inner_->finishJob(job);
    }
    bool giveBackJob(int64_t id, const std::string& worker, int32_t attempt) override {
        hit("giveBackJob");
        return inner_->giveBackJob(id, worker, attempt);
    }
    int32_t requeueStaleJobs(int32_t staleSeconds) override {
        hit("requeueStaleJobs");
        return inner_->requeueStaleJobs(staleSeconds);
    }
    std::optional<int32_t> sourceJobLimit(int32_t idDataSource) override {
        hit("sourceJobLimit");
        return inner_->sourceJobLimit(idDataSource);
    }
    void setSourceJobLimit(int32_t idDataSource, std::optional<int32_t> limit) override {
        hit("setSourceJobLimit");
        inner_->setSourceJobLimit(idDataSource, limit);
    }
    void listenForJobs() override {
        hit("listenForJobs");
        inner_->listenForJobs();
    }
    bool waitForJobNews(std::chrono::milliseconds timeout) override {
        hit("waitForJobNews");
        return inner_->waitForJobNews(timeout);
    }

  private:
    struct Planned {
        int at;
        Error error;
    };
    std::shared_ptr<Store> inner_;
    std::vector<std::string> calls_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::vector<Planned>> failures_;
    std::map<std::string, Error> always_;
    std::map<std::string, std::function<void()>> before_;

    void hit(const std::string& operation) {
        calls_.push_back(operation);
        int n = ++counts_[operation];
        if (auto b = before_.find(operation); b != before_.end()) b->second();
        if (auto a = always_.find(operation); a != always_.end()) throw a->second;
        auto it = failures_.find(operation);
        if (it == failures_.end()) return;
        for (const Planned& p : it->second)
            if (p.at == n) throw p.error;
    }
};

}  // namespace qel::testing
