#ifndef MURMELIX_CENTROID_LINKAGE_H
#define MURMELIX_CENTROID_LINKAGE_H
/* Bottom-up clustering of rows by centroid linkage on Euclidean distance, with a plain C interface
 * so that C callers can use it as well as the package.
 *
 * fastcluster_compute_centroid_linkage(data, n, d, out, outLength) reads n rows of d doubles (row
 * after row) and writes the n - 1 merges into out, row k as four doubles: the smaller node, the
 * larger node, the distance between the two clusters' centroids, the member count of the new
 * cluster. Nodes 0 to n - 1 are the rows; node n + k is the cluster made by row k. The rows come in
 * the order of the merges: centroid linkage is not monotone, so a later merge may be lower.
 *
 * It returns one of the statuses below. Nothing is written for n of 0 or 1, nor when an argument is
 * refused; after an out-of-memory or not-a-number status the output is partly written and not to
 * be used. It never throws and keeps no state, so calls may run on any threads at once. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FASTCLUSTER_STATUS_OK = 0,
    /* data or out is missing, or d is 0 (with n of 2 or more) */
    FASTCLUSTER_STATUS_MISSING_ARGUMENT = 1,
    /* n or d is 2^31 or more */
    FASTCLUSTER_STATUS_TOO_LARGE = 2,
    /* outLength is below 4 * (n - 1) */
    FASTCLUSTER_STATUS_OUTPUT_TOO_SHORT = 3,
    /* the working memory (n (n - 1) / 2 doubles and a few arrays of n) could not be allocated */
    FASTCLUSTER_STATUS_OUT_OF_MEMORY = 4,
    /* a distance is not a number: a NaN in the data, or infinities that cancel */
    FASTCLUSTER_STATUS_NOT_A_NUMBER = 5,
    /* any other failure inside */
    FASTCLUSTER_STATUS_INTERNAL_FAILURE = 6
};

uint32_t fastcluster_compute_centroid_linkage(const double* data, size_t n, size_t d, double* out,
                                              size_t outLength);

#ifdef __cplusplus
}
#endif

#endif
