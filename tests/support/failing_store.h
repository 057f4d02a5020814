/*
 * Stands between the code under test and a real store so that a test can watch and break single
 * steps of a larger operation. A forwarded method hands its own name to hit(), which logs and
 * counts the call, runs a planned action, then either throws or returns; on return the same
 * arguments go to the wrapped store and its result comes back unchanged. Plans are keyed by method
 * name and made through failOn, failAlways and beforeCall, before the calls they are meant for.
 * The counts behind failOn run for the object's whole life.
 */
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
#include <utility>
#include <vector>

#include "library/library_error.h"
#include "library/store.h"

namespace qel::testing {

// A Store method that records its call, fails or runs the planned action (hit), then passes the
// call on: QEL_FORWARD(name, (parameters), (arguments)), one a method of the interface.
// clang-format off
#define QEL_FORWARD(name, params, args)                                            \
    auto name params -> decltype(std::declval<Store&>().name args) override { \
        hit(#name);                                                       \
        return inner_->name args;                                         \
    }
// clang-format on

class FailingStore : public Store {
  public:
    // Ownership is shared, so a test can keep its own pointer to the real store and look at what
    // reached it after this object is gone. The pointer must not be null, since each forwarded
    // call and inner() dereference it unchecked.
    explicit FailingStore(std::shared_ptr<Store> inner) : inner_(std::move(inner)) {}

    // The `nth` call (counted from 1, from now on) of `operation` raises `error`.
    void failOn(const std::string& operation, int nth = 1,
                Error error = Error(liberr::kCatalogue, "Injected failure", kLibrarySource)) {
        // The relative `nth` is turned into an absolute call number here. After two calls of
        // "replaceColumns", failOn("replaceColumns") stores 2 + 1 = 3, and the next call, counted
        // as 3, throws. Plans add up, so one operation can fail on several calls. An `nth` of 0 or
        // less names a call already past and never fires, and a name that matches no forwarded
        // method is accepted but has no effect.
        failures_[operation].push_back({counts_[operation] + nth, std::move(error)});
    }
    // Every call of `operation` from now on raises `error`.
    void failAlways(const std::string& operation,
                    Error error = Error(liberr::kCatalogue, "Injected failure", kLibrarySource)) {
        // One error is held for an operation, so a second call replaces the first. It takes
        // precedence over failOn plans, though the calls it stops are still counted and can use up
        // their numbers.
        always_[operation] = std::move(error);
    }
    // `action` runs before every call of `operation` reaches the real store (for example to cut
    // the store's connection midway through a save).
    void beforeCall(const std::string& operation, std::function<void()> action) {
        // One action is held for an operation, and a later one replaces it. An action that calls
        // the same operation through this object would start itself again without end; going
        // through inner() avoids that and keeps its calls out of the log.
        before_[operation] = std::move(action);
    }
    // Drops the beforeCall actions as well as both sorts of failure. The log and the counts stay,
    // so a failOn made afterwards still starts from the calls made so far.
    void clearFailures() {
        failures_.clear();
        always_.clear();
        before_.clear();
    }
    // Calls that threw are in the list too, as they are logged before any failure is raised. The
    // reference is to the live list, so it grows with later calls and is emptied by clearCalls();
    // copy it to compare before and after.
    const std::vector<std::string>& calls() const { return calls_; }
    // Looks up with find because operator[] would insert an entry, which a const method can't do.
    // An operation not called yet gives 0.
    int callCount(const std::string& operation) const {
        auto it = counts_.find(operation);
        return it == counts_.end() ? 0 : it->second;
    }
    // Empties only the log. After three commits and clearCalls(), calls() is empty but
    // callCount("commit") is still 3, which keeps the absolute numbers in pending failOn plans
    // right.
    void clearCalls() { calls_.clear(); }
    // Calls made through this reference skip hit(): they are not logged or counted, and no plan
    // applies to them.
    Store& inner() { return *inner_; }

    // The method name, turned to text, is the key used by the plans and the log, so renaming a
    // method changes the string tests must pass. `override` makes the build fail if a signature
    // here drifts from Store. The transaction calls can be failed as well: a failed commit never
    // reaches the real store, which still has its write open.
    QEL_FORWARD(beginWrite, (), ())
    QEL_FORWARD(commit, (), ())
    QEL_FORWARD(rollback, (), ())
    QEL_FORWARD(lockRow, (RowKind kind, int32_t id), (kind, id))
    QEL_FORWARD(rowStamp, (RowKind kind, int32_t id), (kind, id))
    QEL_FORWARD(storageMode, (), ())
    QEL_FORWARD(setStorageMode, (int32_t mode), (mode))
    QEL_FORWARD(setting, (const std::string& key), (key))
    QEL_FORWARD(setSetting, (const std::string& key, const std::string& value), (key, value))
    QEL_FORWARD(connectionRows, (), ())
    QEL_FORWARD(updateConnectionRow, (const ConnectionRow& row), (row))
    QEL_FORWARD(user, (int32_t id), (id))
    QEL_FORWARD(insertUser, (const UserRecord& user), (user))
    QEL_FORWARD(updateUser, (const UserRecord& user), (user))
    QEL_FORWARD(removeUser, (int32_t id), (id))
    QEL_FORWARD(checkedOutDocuments, (int32_t idUser), (idUser))
    QEL_FORWARD(users, (), ())
    QEL_FORWARD(category, (int32_t id), (id))
    QEL_FORWARD(insertCategory, (const CategoryRecord& category), (category))
    QEL_FORWARD(updateCategory, (const CategoryRecord& category), (category))
    QEL_FORWARD(deleteCategory, (int32_t id), (id))
    QEL_FORWARD(countCategoryChildren, (int32_t id), (id))
    QEL_FORWARD(isInSubtree, (int32_t id, int32_t ancestor), (id, ancestor))
    QEL_FORWARD(categories, (int32_t idRoot, int32_t maxDepth), (idRoot, maxDepth))
    QEL_FORWARD(report, (int32_t id), (id))
    QEL_FORWARD(documentType, (int32_t id), (id))
    QEL_FORWARD(checkedOutBy, (int32_t id), (id))
    QEL_FORWARD(insertDocument, (const ReportRecord& report), (report))
    QEL_FORWARD(updateDocument, (const ReportRecord& report), (report))
    QEL_FORWARD(replaceColumns, (int32_t idReport, const std::vector<ColumnRecord>& columns),
                (idReport, columns))
    QEL_FORWARD(replaceDataSettings,
                (int32_t idReport, const std::optional<DataSettingsRecord>& data), (idReport, data))
    QEL_FORWARD(setDocumentCategory, (int32_t id, int32_t idCateg, int32_t deletedFrom),
                (id, idCateg, deletedFrom))
    QEL_FORWARD(deletedFrom, (int32_t id), (id))
    QEL_FORWARD(setDocumentType, (int32_t id, int32_t documentType), (id, documentType))
    QEL_FORWARD(setCheckedOutBy, (int32_t id, int32_t idUser), (id, idUser))
    QEL_FORWARD(deleteDocument, (int32_t id), (id))
    QEL_FORWARD(documents, (int32_t idCateg), (idCateg))
    QEL_FORWARD(keepReportVersion, (const ReportRecord& replaced), (replaced))
    QEL_FORWARD(reportVersions, (int32_t idReport), (idReport))
    QEL_FORWARD(reportVersion, (int32_t idReport, int64_t version), (idReport, version))
    QEL_FORWARD(linkedDocuments, (LinkKind kind, int32_t id), (kind, id))
    QEL_FORWARD(linkCandidates, (LinkKind kind, int32_t id), (kind, id))
    QEL_FORWARD(replaceLinks, (LinkKind kind, int32_t id, const std::vector<int32_t>& linked),
                (kind, id, linked))
    QEL_FORWARD(deleteLinks, (LinkKind kind, int32_t id, const std::vector<int32_t>& linked),
                (kind, id, linked))
    QEL_FORWARD(documentsLinkingTo, (LinkKind kind, int32_t id), (kind, id))
    QEL_FORWARD(dataSources, (), ())
    QEL_FORWARD(dataSource, (int32_t id), (id))
    QEL_FORWARD(insertDataSource, (const DataSourceRecord& ds), (ds))
    QEL_FORWARD(updateDataSource, (const DataSourceRecord& ds), (ds))
    QEL_FORWARD(deleteDataSource, (int32_t id), (id))
    QEL_FORWARD(macroCategories, (), ())
    QEL_FORWARD(macroCategoryExists, (int32_t id), (id))
    QEL_FORWARD(insertMacroCategory, (const std::string& name), (name))
    QEL_FORWARD(renameMacroCategory, (int32_t id, const std::string& name), (id, name))
    QEL_FORWARD(deleteMacroCategory, (int32_t id), (id))
    QEL_FORWARD(countMacros, (int32_t idCateg), (idCateg))
    QEL_FORWARD(macros, (int32_t idCateg), (idCateg))
    QEL_FORWARD(macroList, (int32_t idCateg), (idCateg))
    QEL_FORWARD(insertMacro, (int32_t idCateg, const std::string& name), (idCateg, name))
    QEL_FORWARD(updateMacro, (int32_t id, const std::string& name, int32_t idCateg),
                (id, name, idCateg))
    QEL_FORWARD(deleteMacro, (int32_t id), (id))
    QEL_FORWARD(macroText, (int32_t id), (id))
    QEL_FORWARD(setMacroText, (int32_t id, const std::string& text, const RowStamp& change),
                (id, text, change))
    QEL_FORWARD(keepMacroTextVersion, (int32_t id), (id))
    QEL_FORWARD(macroTextVersions, (int32_t id), (id))
    QEL_FORWARD(ownerExists, (OwnerKind kind, int32_t id), (kind, id))
    QEL_FORWARD(macroReferences, (OwnerKind kind, int32_t ownerId), (kind, ownerId))
    QEL_FORWARD(macroReferrers, (OwnerKind kind, int32_t idMacro), (kind, idMacro))
    QEL_FORWARD(search, (const std::vector<std::string>& terms, int32_t limit), (terms, limit))
    QEL_FORWARD(replaceMacroReferences,
                (OwnerKind kind, int32_t ownerId, const std::vector<int32_t>& macroIds),
                (kind, ownerId, macroIds))

    QEL_FORWARD(insertRun, (const RunRecord& run), (run))
    QEL_FORWARD(touchRun, (int64_t id, double heartbeat), (id, heartbeat))
    QEL_FORWARD(finishRun, (const RunRecord& run, const std::vector<RunWarningRecord>& warnings),
                (run, warnings))
    QEL_FORWARD(run, (int64_t id), (id))
    QEL_FORWARD(runs, (int32_t idReport, int32_t limit), (idReport, limit))
    QEL_FORWARD(runWarnings, (int64_t idRun), (idRun))

    QEL_FORWARD(sharedQueue, (), ())
    QEL_FORWARD(insertJob, (const JobRecord& job), (job))
    QEL_FORWARD(job, (int64_t id), (id))
    QEL_FORWARD(jobs, (int32_t limit, bool activeOnly), (limit, activeOnly))
    QEL_FORWARD(cancelJob, (int64_t id), (id))
    QEL_FORWARD(claimJob, (const std::string& worker, int32_t defaultSourceLimit),
                (worker, defaultSourceLimit))
    QEL_FORWARD(beatJob, (int64_t id, const std::string& worker, int32_t attempt, int64_t rows),
                (id, worker, attempt, rows))
    QEL_FORWARD(finishJob, (const JobRecord& job), (job))
    QEL_FORWARD(giveBackJob, (int64_t id, const std::string& worker, int32_t attempt),
                (id, worker, attempt))
    QEL_FORWARD(requeueStaleJobs, (int32_t staleSeconds), (staleSeconds))
    QEL_FORWARD(sourceJobLimit, (int32_t idDataSource), (idDataSource))
    QEL_FORWARD(setSourceJobLimit, (int32_t idDataSource, std::optional<int32_t> limit),
                (idDataSource, limit))
    QEL_FORWARD(listenForJobs, (), ())
    QEL_FORWARD(waitForJobNews, (std::chrono::milliseconds timeout), (timeout))

    QEL_FORWARD(sessionRights, (), ())
    QEL_FORWARD(refreshRights, (), ())
    QEL_FORWARD(userLogins, (), ())
    QEL_FORWARD(setUserLogin, (int32_t idUser, const std::string& login), (idUser, login))
    QEL_FORWARD(setUserGroups, (int32_t idUser, const std::vector<RightsGroup>& groups),
                (idUser, groups))
    QEL_FORWARD(folderGrants, (int32_t idCateg), (idCateg))
    QEL_FORWARD(replaceFolderGrants, (int32_t idCateg, const std::vector<FolderGrant>& grants),
                (idCateg, grants))
    QEL_FORWARD(unmappedLogins, (), ())
    QEL_FORWARD(breakCheckOut, (int32_t idReport), (idReport))
    QEL_FORWARD(enableRights, (int32_t idUser), (idUser))

  private:
    // `at` is the operation's absolute call number, as counted in counts_, not the `nth` given to
    // failOn.
    struct Planned {
        int at;
        Error error;
    };
    std::shared_ptr<Store> inner_;
    std::vector<std::string> calls_;
    // Only ever goes up; neither clear method touches it, because Planned::at is measured against
    // it.
    std::map<std::string, int> counts_;
    std::map<std::string, std::vector<Planned>> failures_;
    std::map<std::string, Error> always_;
    std::map<std::string, std::function<void()>> before_;

    void hit(const std::string& operation) {
        // Logging comes first so that a call which then fails still shows in calls(), letting a
        // test see which step was the last one tried.
        calls_.push_back(operation);
        // The number is fixed before the action runs, so calls the action makes can't shift which
        // plan this one matches.
        int n = ++counts_[operation];
        // Runs even when the call is about to fail. An exception from the action itself leaves
        // here, and the real store isn't called.
        if (auto b = before_.find(operation); b != before_.end()) b->second();
        // Throws a copy, so the stored error is there for the next call.
        if (auto a = always_.find(operation); a != always_.end()) throw a->second;
        auto it = failures_.find(operation);
        if (it == failures_.end()) return;
        // A plan stays in the list after it fires but can't match again, as the count has moved
        // on. With plans at 1 and 3, calls 1 and 3 throw and call 2 goes through. If two plans
        // share a number, the one added first is thrown.
        for (const Planned& p : it->second)
            if (p.at == n) throw p.error;
    }
};

#undef QEL_FORWARD

}  // namespace qel::testing
