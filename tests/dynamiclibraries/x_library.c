/* The library that the tests load: one ordinary function, and one symbol
   whose address resolves to null (an indirect function whose resolver gives
   no address), so that a lookup finds it without any loader error. */
typedef void (*function)(void);

int x_answer(void)
{
    return 42;
}

static function x_null_resolver(void)
{
    return 0;
}

void x_null(void) __attribute__((ifunc("x_null_resolver")));
