# The strongly connected sets of the include graph, judged against the allowed knots.
# Variables: files (a file listing the tree's sources), knots (the allowance file), knotsName (how
# reports name it), folders (the folders checked, empty for the whole tree). Input: FILE <tab> LINE
# <tab> PATH lines from includes.awk. A unit is a path without its extension: a header and its
# source are one. Reports go to standard error; the exit status is 1 when there is one.
function unit(p) { sub(/\.(cpp|hpp|h)$/, "", p); return p }
function folderOf(u) { return u ~ /\// ? substr(u, 1, match(u, /\/[^\/]*$/) - 1) : "." }
function inChosen(u,   top) { if (folders == "") return 1; top = u; sub(/\/.*/, "", top); return top in chosen }
function report(text) { print text > "/dev/stderr"; bad = 1 }
# The units of a set, sorted and joined by spaces.
function sortedSet(text,   n, a, i, j, t, out) {
    n = split(text, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    out = ""
    for (i = 1; i <= n; i++) out = out (i > 1 ? " " : "") a[i]
    return out
}
# The includes between the units of `members` (a set as " u v w "), at most `most` of them; only
# those touching a unit of `touching` when that is not empty.
function edgesIn(members, touching, most,   n, a, i, j, u, v, out, shown, total) {
    n = split(members, a, " "); out = ""; shown = 0; total = 0
    for (i = 1; i <= n; i++) for (j = 1; j <= n; j++) {
        u = a[i]; v = a[j]
        if (!((u, v) in where)) continue
        if (touching != "" && index(touching, " " u " ") == 0 && index(touching, " " v " ") == 0) continue
        total++
        if (shown < most) { out = out (shown ? ", " : "") where[u, v]; shown++ }
    }
    if (total > shown) out = out ", and " (total - shown) " more"
    return out
}
# Tarjan's algorithm without recursion (awk's stack is short): every set of more than one unit goes
# into comp[1..comps] as a sorted list, and compOf[u] names the set of each of its units.
function connect(root,   d, v, w, members, n) {
    d = 1; frame[1] = root; next_[root] = 0; order[root] = low[root] = ++counter; stack[++sp] = root; onStack[root] = 1
    while (d > 0) {
        v = frame[d]
        if (next_[v] < deg[v]) {
            w = adj[v, ++next_[v]]
            if (!(w in order)) {
                order[w] = low[w] = ++counter; stack[++sp] = w; onStack[w] = 1; next_[w] = 0; frame[++d] = w
            } else if (onStack[w] && order[w] < low[v]) low[v] = order[w]
            continue
        }
        if (low[v] == order[v]) {
            members = ""; n = 0
            do { w = stack[sp--]; onStack[w] = 0; members = members " " w; n++ } while (w != v)
            if (n > 1) {
                comp[++comps] = sortedSet(members)
                split(comp[comps], m, " "); for (w in m) compOf[m[w]] = comps
            }
        }
        d--
        if (d > 0 && low[v] < low[frame[d]]) low[frame[d]] = low[v]
    }
}
BEGIN {
    n = split(folders, f, " "); for (i = 1; i <= n; i++) chosen[f[i]] = 1
    while ((getline line < files) > 0) { have[line] = 1; nodes[unit(line)] = 1 }
    knotCount = 0
    while ((getline line < knots) > 0) {
        knotLine++
        if (line ~ /^[ \t]*(#|$)/) continue
        set = line; sub(/\|.*/, "", set); set = sortedSet(set)
        if (line !~ /\|/ || line ~ /\|[ \t]*$/ || set == "") {
            report("include knots: " knotsName ":" knotLine ": write UNIT UNIT ...|reason, the units without extension")
            continue
        }
        k = split(set, ku, " "); place = folderOf(ku[1]); inside = 1
        for (i = 1; i <= k; i++) {
            if (folderOf(ku[i]) != place) {
                report("include knots: " knotsName ":" knotLine ": the set spans " place " and " folderOf(ku[i]) \
                       " — a knot stays inside one folder (one area of platform/); cut the includes between them instead")
                set = ""; break
            }
            if (!inChosen(ku[i])) inside = 0
        }
        if (set == "" || !inside) continue
        if (k < 2) { report("include knots: " knotsName ":" knotLine ": a knot has two units or more"); continue }
        knot[++knotCount] = set; knotAt[knotCount] = knotLine; listed[set] = knotCount
    }
}
{
    if (!($3 in have)) next
    u = unit($1); v = unit($3)
    if (u == v || ((u, v) in where)) next
    where[u, v] = $1 ":" $2 " -> " $3
    adj[u, ++deg[u]] = v
}
END {
    for (u in nodes) if (!(u in order)) connect(u)
    for (c = 1; c <= comps; c++) {
        if (comp[c] in listed) { known[listed[comp[c]]] = 1; continue }
        members = " " comp[c] " "; grown = ""; kept = ""
        for (k = 1; k <= knotCount; k++) {
            n = split(knot[k], ku, " "); all = 1
            for (i = 1; i <= n; i++) if (index(members, " " ku[i] " ") == 0) { all = 0; break }
            if (!all) continue
            grown = grown (grown == "" ? "" : ", ") knotsName ":" knotAt[k]; known[k] = 1
            for (i = 1; i <= n; i++) kept = kept " " ku[i] " "
        }
        if (grown == "") {
            for (k = 1; k <= knotCount; k++) {
                n = split(comp[c], cu, " "); all = 1
                for (i = 1; i <= n; i++) if (index(" " knot[k] " ", " " cu[i] " ") == 0) { all = 0; break }
                if (all) break
            }
            if (all && k <= knotCount) continue # what is left of a listed knot: its line is reported below
            report("include circle: " comp[c] " (" edgesIn(members, "", 6) ") — not in " knotsName \
                   ": include only downward (pass what is needed in, or move the shared part into its own file)")
            continue
        }
        added = ""; n = split(comp[c], cu, " ")
        for (i = 1; i <= n; i++) if (index(kept, " " cu[i] " ") == 0) added = added " " cu[i]
        if (added == "") report("include circle: " comp[c] " joins the knots of " grown " — cut an include between them")
        else report("include circle: the knot of " grown " grew by" added " (" edgesIn(members, added " ", 6) \
                    ") — cut the new include, or write the set anew there with its reason")
    }
    for (k = 1; k <= knotCount; k++) {
        if (k in known) continue
        n = split(knot[k], ku, " "); now = ""; split("", told)
        for (i = 1; i <= n; i++) {
            if (!(ku[i] in nodes)) { now = now (now == "" ? "" : "; ") "no unit " ku[i]; continue }
            if (!(ku[i] in compOf)) { now = now (now == "" ? "" : "; ") ku[i] " in no circle"; continue }
            if (compOf[ku[i]] in told) continue
            told[compOf[ku[i]]] = 1; now = now (now == "" ? "" : "; ") "circle " comp[compOf[ku[i]]]
        }
        report("include knot gone: " knotsName ":" knotAt[k] ": " knot[k] " is no longer one circle (now: " now \
               ") — write the sets as they are, or remove the line")
    }
    if (bad) exit 1
    printf "include circles: %s in %s (%d units; a header and its source are one)\n",
        (knotCount ? "only the " knotCount " knots of " knotsName : "none"), (folders == "" ? "every folder" : folders), length(nodes)
}
