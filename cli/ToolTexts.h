#pragma once
// The tool's texts in Portuguese, worded from what the book and the
// exchange formats return: the book's faults, the repair's changes, the
// wait for the lock, the import's refusals, the error that ended a command.
// Names in them come from the book as Windows-1252 and are shown as UTF-8.

#include "BookCheck.h"
#include "BookRepair.h"
#include "ContactImport.h"
#include "Cp1252Text.h"
#include "EInOutError.h"
#include "WriterLock.h"

#include <string>

std::string faultText(const BookFault& fault);
std::string changeText(const RepairChange& change);
// The wait for another copy's lock: its start, and its end when the time
// given is over.
std::string waitingText(int seconds);
std::string givingUpText(const LockHolderReport& holder, int seconds);
// What the tool says of the error that ended a command.
std::string errorText(const EInOutError& error);
// A file a stopped copy left that the change could not remove (errnoValue:
// why); the change goes on.
std::string leftoverKeptText(const std::string& fileName, int errnoValue);
// That the share's server grants leases on the book's files (serverGrantsLeases).
extern const char* const LeasesGrantedText;

// Where a contact was: "linha 12" in a CSV file, "cartão 3 (linha 40)" in a
// vCard file.
std::string placeText(const SourcePlace& place);
// Why the book cannot hold a name or a phone: "o telefone tem um caractere
// de controle (U+0009)".
std::string refusalText(const Cp1252Text& text, BookField field);
// What a reader could not take: "aspas abertas na linha 3 não se fecham".
std::string readProblemText(const ReadProblem& problem);
// Why a contact was refused, or what is wrong with the file there.
std::string contactProblemText(const ContactProblem& problem);
// Why a file is not contacts: "tem um byte nulo na linha 3".
std::string notContactsText(const NotContactsReason& why);
