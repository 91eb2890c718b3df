/*
 * Feeds function signatures, as compilers spell them, to FaultSiteName and expects the bare
 * qualified name. Return type, parameters, qualifiers and template arguments must all go, so that
 * one fault plan text can name the same site in either build.
 */
#include "FaultSiteName.h"

#include <gtest/gtest.h>

// What GCC (the Windows build) and clang (the sanitizer build) make of the same functions: a point
// has one name in both.
TEST(FaultSiteNameTest, BothCompilersNameASiteAlike) {
    struct Case {
        const char* prettyFunction;
        const char* expected;
    };
    // Many rows come in pairs, one per compiler spelling, with the same expected name. A lambda
    // takes the name of the function around it, so its own operator() is dropped, while the
    // operator() of a named class such as Callable stays. Unnamed namespaces vanish but named ones
    // remain. The std::map row has spaces and commas inside the return type, so cutting at the
    // first space would give a wrong name.
    const Case cases[] = {
        {"bool ZSharedMemory::Read(std::wstring&, const Keeper&)", "ZSharedMemory::Read"},
        {"bool ZSharedMemory::Read(std::wstring &, const ZSharedMemory::Keeper &)", "ZSharedMemory::Read"},
        {"static std::unique_ptr<Spool> Spool::Open(const std::wstring&, long unsigned int&)", "Spool::Open"},
        {"bool {anonymous}::TakeFreeBufferSignal()", "TakeFreeBufferSignal"},
        {"bool (anonymous namespace)::TakeFreeBufferSignal()", "TakeFreeBufferSignal"},
        {"int ZorvelUtilities::{anonymous}::WriteAll(int, iovec*, int)", "ZorvelUtilities::WriteAll"},
        {"int ZorvelUtilities::(anonymous namespace)::WriteAll(int, iovec *, int)", "ZorvelUtilities::WriteAll"},
        {"bool Master::TakeKeepAndQueue(Take&&) [with Take = Master::ServeUntilSilent()::<lambda(std::wstring&, "
         "const Keeper&)>]",
         "Master::TakeKeepAndQueue"},
        {"bool Master::TakeKeepAndQueue(Take &&) [Take = (lambda at Main.cpp:1:2)]", "Master::TakeKeepAndQueue"},
        {"Master::IssueFirstFreeBufferSignal()::<lambda(std::wstring&, const Keeper&)>",
         "Master::IssueFirstFreeBufferSignal"},
        {"auto Master::IssueFirstFreeBufferSignal()::(anonymous class)::operator()(std::wstring &, const "
         "ZSharedMemory::Keeper &) const",
         "Master::IssueFirstFreeBufferSignal"},
        {"void UniqueMappedView<T>::Reset(void*) [with T = char16_t]", "UniqueMappedView::Reset"},
        {"void UniqueMappedView<char16_t>::Reset(void *)", "UniqueMappedView::Reset"},
        {"ZSharedMemory::ZSharedMemory(bool)", "ZSharedMemory::ZSharedMemory"},
        {"ZorvelUtilities::{anonymous}::FileHandle::~FileHandle()", "ZorvelUtilities::FileHandle::~FileHandle"},
        {"std::map<std::pair<int, int>, unsigned int> Table::Counts() const", "Table::Counts"},
        {"bool Callable::operator()(int) const", "Callable::operator()"},
    };
    for (const Case& c : cases) {
        // The signature is printed on failure because several rows share an expected name.
        EXPECT_EQ(FaultPoints::FaultSiteName(c.prettyFunction), c.expected) << c.prettyFunction;
    }
}
