#pragma once
// One way of running the five timed commands on a book. The benchmark times
// only the command itself; a prepare step, run outside the timing, puts the
// book and the window where the command expects them.

#include <string>

class Contender {
public:
    virtual ~Contender() = default;

    virtual void prepareAdd(const std::string& /*name*/) { }
    virtual void add(const std::string& name) = 0;
    // Makes name, which is in the book, the entry that remove deletes.
    virtual void prepareDelete(const std::string& /*name*/) { }
    virtual void remove(const std::string& name) = 0;
    virtual void search(const std::string& prefix) = 0;
    // Steps back to the start when the entry shown is the last one.
    virtual void prepareNext() { }
    virtual void next() = 0;
    virtual void startUp() = 0;
};
