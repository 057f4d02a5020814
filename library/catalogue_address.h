#pragma once
// How a catalogue address is shown in messages, and whether it holds a password.
//
// A PostgreSQL address is read as libpq reads it (PQconninfoParse): the URI form
// "postgresql://user:secret@host/db?key=value" with its percent-encoding, and the key=value form
// "host=h password='s e'". Every value libpq treats as a secret ("password", "sslpassword") is
// replaced by "***" where it is written, each time it is written (a later key wins in libpq, but
// the earlier one is no less a secret). The result is checked by reading it back with libpq: when
// the two readings differ in anything but the secrets, or the address cannot be read at all, the
// message shows only the address's scheme, since any part of an address that cannot be read may
// be a secret. "sqlite:" addresses hold no secrets and are shown whole.
#include <string>

namespace qel {

struct CatalogueAddress {
    std::string shown;           // for messages
    bool readable = false;       // libpq reads it (sqlite: addresses are not read)
    bool holdsPassword = false;  // a "password" value that is not empty, anywhere in it
    std::string fault;           // why libpq cannot read it, without any text of the address
};

CatalogueAddress readCatalogueAddress(const std::string& address);

// readCatalogueAddress(address).shown
std::string shownCatalogueAddress(const std::string& address);

}  // namespace qel
