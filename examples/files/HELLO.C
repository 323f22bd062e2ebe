/* hello.c: the first program anyone keeps in a library */
#include <stdio.h>

main()
{
	printf("hello, world\n");
}
