#pragma once

#include "rough/Rough.h"

namespace platelocate::test {

// A candidate as grouping hands it on: valid, with this rectangle (top the larger row index).
inline PlateCandidate Candidate(int left, int right, int bottom, int top, int id = 1,
                                int members = 3)
{
    PlateCandidate c;
    c.id = id;
    c.memberCount = members;
    c.valid = true;
    c.left = left;
    c.right = right;
    c.bottom = bottom;
    c.top = top;
    return c;
}

// The same candidate, rejected for `why`.
inline PlateCandidate Invalid(PlateCandidate c, Rejection why)
{
    c.valid = false;
    c.rejection = why;
    return c;
}

} // namespace platelocate::test
