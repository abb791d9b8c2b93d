// The connection to one database file (the component IBDatabase1): its name, its attach
// parameters and the SQL dialect the binding works in once attached. Detaches when
// destroyed, after every transaction and table of the connection has gone.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/client_api.h"
#include "binding/lock_wait.h"

namespace binding {

class Database {
  public:
    Database(std::string componentName, std::shared_ptr<const ClientApi> api);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& componentName() const { return componentName_; }
    const ClientApi& api() const { return *api_; }

    // Storing the name it already has is harmless; another name while attached is refused.
    void setDatabaseName(const std::string& name);
    const std::string& databaseName() const { return databaseName_; }

    // Lines of the form "user_name=SYSDBA", "password=...".
    void setParams(std::vector<std::string> lines) { params_ = std::move(lines); }
    void setSqlDialect(int dialect) { configuredDialect_ = dialect; }

    bool connected() const { return handle_ != 0; }
    // Attaches unless attached already.
    void open();
    // The server no longer has this connection (restarted, network gone): the client library
    // is asked to let go of the handle, whatever it answers, so the next open attaches anew.
    // The connection's transactions must have let go of theirs first. A server that only
    // lost sight of the client may keep the old attachment, its transaction and its row
    // locks until its keep-alive finds it dead (hours): the next open has the server end it,
    // so that the next run does not wait for this one's orphaned work.
    void abandonLostConnection();
    // Told, on the thread of the call, each time a statement has waited the transaction's
    // lock timeout for a row another transaction holds, before the statement is executed
    // again; it may throw to end the wait, and the statement then fails with that. Unset:
    // the statement waits on, as it would with no timeout at all.
    void setLockWaitHandler(std::function<void()> handler) {
        lockWaitHandler_ = std::move(handler);
    }
    void lockWaited() const {
        if (lockWaitHandler_) lockWaitHandler_();
    }
    // The dialect statements are prepared in: the configured one, lowered to the
    // database's own when that is older.
    int sqlDialect() const { return dialect_; }

    // What the statements of the connection's transaction need to decide how to wait for a
    // row another transaction holds (see decideWait). Whether the transaction holds rows
    // since its last commit: set by a statement that changed or locked rows, cleared by the
    // transaction's commit or rollback.
    bool rowsHeld() const { return rowsHeld_; }
    void setRowsHeld(bool held) { rowsHeld_ = held; }
    // Statements sent through this connection that change rows, or may (anything but a
    // plain select), counted as each is sent, whether it succeeds or not: rows a table keeps
    // from an earlier select still show the database as its transaction sees it as long as
    // this count has not moved.
    std::uint64_t writes() const { return writes_; }
    void noteWrite() { ++writes_; }
    // When to ask the monitoring tables about a holder next; started afresh at each commit.
    HolderQuestions& holderQuestions() { return holderQuestions_; }
    // False once the server was found to have no monitoring tables (before 2.1).
    bool monitoring() const { return monitoring_; }
    void monitoringMissing() { monitoring_ = false; }
    // True once the server refused the transaction's lock timeout (before 2.0): its
    // transactions start without one, and wait plainly for a held row.
    bool lockTimeoutRefused() const { return lockTimeoutRefused_; }
    void refuseLockTimeout() { lockTimeoutRefused_ = true; }

    isc_db_handle* handle() { return &handle_; }

  private:
    std::string attachParameters() const;
    // Reads the dialect and the attachment's number from a new attachment; throws Error.
    void readAttachmentInfo(isc_db_handle* handle);
    // Remembers when the server says the new attachment began, so that an attachment of
    // that number is known again as this one, and not as a later one of the same number.
    void rememberAttachment();
    // Has the server end the attachment that a lost connection left behind (see
    // abandonLostConnection), if the server still has it.
    void endOrphanedAttachment();

    // Constant after construction
    const std::string componentName_;
    const std::shared_ptr<const ClientApi> api_;

    std::string databaseName_;
    std::vector<std::string> params_;
    int configuredDialect_ = 3;
    int dialect_ = 3;
    isc_db_handle handle_ = 0;
    std::function<void()> lockWaitHandler_;
    bool rowsHeld_ = false;
    std::uint64_t writes_ = 0;
    HolderQuestions holderQuestions_;
    bool monitoring_ = true;
    bool lockTimeoutRefused_ = false;
    // The server's number of this attachment and when it began (empty if the server could
    // not say); and those of the attachment a lost connection left on the server.
    struct Attachment {
        std::int64_t id = 0;
        std::optional<std::int64_t> began;  // seconds since 2000
    };
    Attachment attachment_;
    Attachment orphan_;
};

}  // namespace binding
