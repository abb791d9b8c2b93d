/*
 * Opens and closes one Firebird attachment through a ClientApi table and keeps what is needed to
 * clean up after a lost connection. open builds the attach parameters from params_, attaches,
 * reads the dialect and attachment id, then records when the attachment began and ends any orphan
 * left behind. abandonLostConnection drops the handle without caring what the server answers, and
 * keeps the old attachment in orphan_ so the next open can end it on the server. handle_,
 * attachment_ and orphan_ are the state these methods share.
 */
#include "binding/database.h"

#include "binding/error.h"
#include "binding/query.h"

namespace binding {

Database::Database(std::string componentName, std::shared_ptr<const ClientApi> api)
    : componentName_(std::move(componentName)), api_(std::move(api)) {}

Database::~Database() {
    if (handle_ == 0) return;
    ISC_STATUS_ARRAY status;
    // Shutdown goes on whatever the server says: there is nobody left to tell.
    api_->detach_database(status, &handle_);
    handle_ = 0;
}

void Database::abandonLostConnection() {
    if (handle_ == 0) return;
    ISC_STATUS_ARRAY status;
    api_->detach_database(status, &handle_);
    handle_ = 0;
    // Only an attachment whose start was learned can be ended later, so only that one is kept as
    // an orphan.
    if (attachment_.began) orphan_ = attachment_;
    attachment_ = {};
}

void Database::setDatabaseName(const std::string& name) {
    if (name == databaseName_) return;
    if (connected()) throw Error("Cannot perform operation -- DB is currently open");
    databaseName_ = name;
}

// Each "key=value" line becomes a code, a one-byte length and the value, after the version byte.
// For example, "user_name=ab" adds isc_dpb_user_name, 2, 'a', 'b'. A line without '=' gives an
// empty value.
std::string Database::attachParameters() const {
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const std::string& line : params_) {
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        char code;
        if (key == "user_name") {
            code = isc_dpb_user_name;
        } else if (key == "password") {
            code = isc_dpb_password;
        } else if (key == "lc_ctype") {
            code = isc_dpb_lc_ctype;
        } else if (key == "sql_role_name") {
            code = isc_dpb_sql_role_name;
        } else {
            throw Error("DPB Constant (" + key + ") is unknown");
        }
        // The length has to fit in the single byte written next.
        if (value.size() > 255) throw Error("DPB Constant (" + key + ") is too long");
        dpb += code;
        dpb += static_cast<char>(value.size());
        dpb += value;
    }
    return dpb;
}

void Database::open() {
    if (connected()) return;
    const std::string dpb = attachParameters();
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = 0;
    api_->attach_database(status, 0, databaseName_.c_str(), &handle, static_cast<short>(dpb.size()),
                          dpb.data());
    check(*api_, status);
    try {
        readAttachmentInfo(&handle);
    } catch (const Error&) {
        ISC_STATUS_ARRAY ignored;
        api_->detach_database(ignored, &handle);
        throw;
    }
    // handle_ is stored only after the info read has succeeded.
    handle_ = handle;
    monitoring_ = true;
    // Both steps need the new live connection. The orphan is ended only after the new attachment
    // is recorded.
    rememberAttachment();
    endOrphanedAttachment();
}

void Database::readAttachmentInfo(isc_db_handle* handle) {
    const char items[] = {isc_info_db_sql_dialect, isc_info_attachment_id, isc_info_end};
    char answer[64] = {};
    ISC_STATUS_ARRAY status;
    api_->database_info(status, handle, sizeof items, items, sizeof answer, answer);
    check(*api_, status);
    int databaseDialect = 1;  // databases older than dialects do not answer the item
    attachment_ = {};
    // Clusters of an item, a two-byte length and the value, least significant byte first.
    for (std::size_t at = 0; at + 3 <= sizeof answer;) {
        const char item = answer[at];
        if (item == isc_info_end || item == isc_info_truncated) break;
        const std::size_t length =
            static_cast<unsigned char>(answer[at + 1]) |
            (static_cast<std::size_t>(static_cast<unsigned char>(answer[at + 2])) << 8);
        const std::size_t value = at + 3;
        // A length that runs past the buffer ends the parse instead of reading beyond it.
        if (value + length > sizeof answer) break;
        std::int64_t number = 0;
        for (std::size_t i = 0; i < length && i < 8; ++i)
            number |= static_cast<std::int64_t>(static_cast<unsigned char>(answer[value + i]))
                      << (8 * i);
        if (item == isc_info_db_sql_dialect && length >= 1) databaseDialect = answer[value];
        if (item == isc_info_attachment_id) attachment_.id = number;
        at = value + length;
    }
    // The lower of the two dialects wins. A database answering 1 with 3 configured gives 1.
    dialect_ = databaseDialect < configuredDialect_ ? databaseDialect : configuredDialect_;
}

void Database::rememberAttachment() {
    try {
        attachment_.began = attachmentBegan(*this);
    } catch (const Error& error) {
        // A server without monitoring tables (before 2.1) cannot end an attachment either.
        if (error.connectionLost()) throw;
    }
}

void Database::endOrphanedAttachment() {
    if (!orphan_.began) return;
    const Attachment orphan = orphan_;
    // It is cleared before the attempt, so a failed end is never retried on a later open.
    orphan_ = {};
    try {
        endAttachment(*this, orphan.id, *orphan.began);
    } catch (const Error& error) {
        // Gone already, or not this user's to end: its locks go when the server finds it.
        if (error.connectionLost()) throw;
    }
}

}  // namespace binding
