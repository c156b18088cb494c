#pragma once
// The longest common subsequence of two lists of object references, compared by identity.
// List synchronisation uses it to keep what two versions of a list share.
#include "classes/lists/lcs.h"

#include <vector>

// oResult receives the entries A and B share, in their order, as TLCS chooses them: the
// common head and tail first, then the walk back through the rest in which, of two equally
// long choices, the one that steps back in B wins. T is compared with ==: pointers and Ref<>
// compare the objects they point to by identity.
template <class T>
void ListLongestCommonSubsequence(const std::vector<T>& iA, const std::vector<T>& iB, std::vector<T>& oResult)
{
    oResult = TLCS<T>::LongestCommonSubsequenceArray(iA, iB);
}
