"""The condensed amount of a saturation adjustment found by bisection, in 8-byte arithmetic."""


def condensed(excess, lo, hi):
    """d in [lo, hi] where excess(d), the vapour above saturation after condensing d (falling
    with d), crosses zero; lo itself when even lo leaves the air unsaturated (all the
    condensate evaporates). 200 halvings."""
    if excess(lo) < 0:
        hi = lo
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if excess(mid) > 0:
            lo = mid
        else:
            hi = mid
    return lo
