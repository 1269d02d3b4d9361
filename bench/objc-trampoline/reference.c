/* The reference: the same (int, int) -> int calls through a function pointer, at -O2. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*Add) (void *self, void *sel, int a, int b);

static int
add (void *self, void *sel, int a, int b)
{
	(void) self;
	(void) sel;
	return a + b;
}

int
main (int argc, char *argv [])
{
	const char *word = argc > 1 ? argv [1] : "--app-arg=1000000";
	const char *eq = strchr (word, '=');
	int n = atoi (eq ? eq + 1 : word);
	Add volatile fn = add;
	int sum = 0;
	for (int i = 0; i < n; i++)
		sum = fn (NULL, NULL, sum, i & 7);
	printf ("checksum %d\n", sum);
	return 0;
}
