/* Reference: the same trees, each node a 16-byte object (type word, lock word, two children) from
 * the same collector. Usage: reference [N] */
#include <gc/gc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Builds and walks complete binary trees from the collector: one deep tree dropped at once, one
   kept until the end, and many short-lived ones at depths rising by two. Nodes are not freed by
   hand; a tree becomes garbage when nothing refers to it. */
#define MIN_DEPTH 4

struct node {
	const void *type;
	void *lock;
	struct node *left, *right;
};

static const char node_type = 0;

static struct node *
create (int depth)
{
	struct node *left = depth > 0 ? create (depth - 1) : NULL;
	struct node *right = depth > 0 ? create (depth - 1) : NULL;
	struct node *n = GC_MALLOC (sizeof (struct node));
	/* GC_MALLOC returns cleared memory, so lock needs no store. */
	n->type = &node_type;
	n->left = left;
	n->right = right;
	return n;
}

static int
check (const struct node *n)
{
	/* The left child alone decides, because create makes both children or neither. Depth 2 counts
	   1 + 3 + 3 = 7. */
	return n->left == NULL ? 1 : 1 + check (n->left) + check (n->right);
}

int
main (int argc, char **argv)
{
	GC_INIT ();
	int n = argc > 1 ? atoi (argv [1]) : 14;
	int max_depth = n > MIN_DEPTH + 2 ? n : MIN_DEPTH + 2;
	uint32_t checksum = (uint32_t) check (create (max_depth + 1));
	struct node *long_lived = create (max_depth);
	for (int depth = MIN_DEPTH; depth <= max_depth; depth += 2) {
		/* Two more levels make a tree about four times larger and cut the number of trees to a
		   quarter, so the work per depth stays about level: with max_depth 14, depth 4 builds
		   16384 trees and depth 6 builds 4096. */
		int iterations = 1 << (max_depth - depth + MIN_DEPTH);
		int sum = 0;
		for (int i = 0; i < iterations; i++)
			sum += check (create (depth));
		checksum = checksum * 31 + (uint32_t) sum;
	}
	checksum = checksum * 31 + (uint32_t) check (long_lived);
	printf ("checksum %u\n", checksum);
	return 0;
}
