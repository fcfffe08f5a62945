/* The linkage routine called from C through its header: the header compiles as C, the symbol has C
 * linkage, and the dendrogram and the refusals come back as from C++. */

#include "Murmelix/CentroidLinkage.h"

#include <math.h>
#include <stdio.h>

static int failures = 0;

static void expectStatus(const char* what, uint32_t status, uint32_t expected) {
    if (status != expected) {
        fprintf(stderr, "%s: status %u, expected %u\n", what, (unsigned)status, (unsigned)expected);
        ++failures;
    }
}

int main(void) {
    /* Points on a line at 0, 1, 5 and 7. */
    const double data[4] = {0, 1, 5, 7};
    const double expected[12] = {0, 1, 1, 2, 2, 3, 2, 2, 4, 5, 5.5, 4};
    double out[12] = {0};
    size_t i;

    expectStatus("four points", fastcluster_compute_centroid_linkage(data, 4, 1, out, 12),
                 FASTCLUSTER_STATUS_OK);
    for (i = 0; i < 12; ++i) {
        if (fabs(out[i] - expected[i]) > 1e-12) {
            fprintf(stderr, "four points: out[%zu] = %.17g, expected %.17g\n", i, out[i], expected[i]);
            ++failures;
        }
    }
    expectStatus("no output", fastcluster_compute_centroid_linkage(data, 4, 1, NULL, 12),
                 FASTCLUSTER_STATUS_MISSING_ARGUMENT);
    expectStatus("short output", fastcluster_compute_centroid_linkage(data, 4, 1, out, 11),
                 FASTCLUSTER_STATUS_OUTPUT_TOO_SHORT);
    expectStatus("one row", fastcluster_compute_centroid_linkage(data, 1, 1, NULL, 0), FASTCLUSTER_STATUS_OK);
    return failures == 0 ? 0 : 1;
}
