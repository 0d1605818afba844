#include "Exchange.h"

std::vector<Contact> readContacts(const std::string& bytes)
{
    std::vector<Contact> contacts;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const std::size_t tab = line.find('\t');
        Contact contact;
        contact.line = lineNumber;
        contact.name = line.substr(0, tab);
        if (tab != std::string::npos) {
            contact.phone = line.substr(tab + 1);
            if (contact.phone.find('\t') != std::string::npos) {
                throw ExchangeError(lineNumber, "mais de dois campos separados por TAB");
            }
        }
        contacts.push_back(std::move(contact));
    }
    return contacts;
}

std::string writeContacts(const std::vector<Contact>& entries, ExchangeFormat)
{
    std::string bytes;
    for (const Contact& entry : entries) {
        bytes += entry.name;
        bytes += '\t';
        bytes += entry.phone;
        bytes += '\n';
    }
    return bytes;
}
