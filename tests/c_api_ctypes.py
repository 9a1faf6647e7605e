"""The C interface of the shared library from Python, through ctypes alone:
the counts of random inputs, pushed in random pieces with runs of zeros,
against the counting rule written out here.

    python3 c_api_ctypes.py PATH/TO/libsubarray_product.so.1
"""

import ctypes
import random
import sys


def wrap64(value):
    """The low 64 bits of value, read as two's complement."""
    value &= (1 << 64) - 1
    return value - (1 << 64) if value >= 1 << 63 else value


def literal_count(elements, k):
    """From each start, multiply while the product is below k."""
    total = 0
    for i in range(len(elements)):
        product = 1
        j = i
        while j < len(elements) and product < k:
            product = wrap64(product * elements[j])
            if product >= k:
                break
            total += 1
            j += 1
    return total


def load(path):
    lib = ctypes.CDLL(path)
    int32_p = ctypes.POINTER(ctypes.c_int32)
    signatures = {
        "count_SubArray_Product_Less_Than_K": (
            ctypes.c_int, [ctypes.POINTER(ctypes.c_int), ctypes.c_int, ctypes.c_int]),
        "subarray_product_count": (ctypes.c_int64, [int32_p, ctypes.c_size_t, ctypes.c_int32]),
        "subarray_product_counter_new": (ctypes.c_void_p, [ctypes.c_int32]),
        "subarray_product_counter_push": (
            ctypes.c_int, [ctypes.c_void_p, int32_p, ctypes.c_size_t]),
        "subarray_product_counter_push_zeros": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_uint64]),
        "subarray_product_counter_count": (ctypes.c_int64, [ctypes.c_void_p]),
        "subarray_product_counter_free": (None, [ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def int32_array(values):
    return (ctypes.c_int32 * len(values))(*values)


def main():
    lib = load(sys.argv[1])
    failures = []

    classic = (ctypes.c_int * 4)(10, 5, 2, 6)
    if lib.count_SubArray_Product_Less_Than_K(classic, 4, 16) != 6:
        failures.append("the classic routine on 10 5 2 6")
    if lib.subarray_product_count(None, 0, 16) != 0:
        failures.append("subarray_product_count of nothing")
    lib.subarray_product_counter_free(None)

    pools = [
        [1, -1, 0, 2, -2, 16, 46341, -2**31, 2**31 - 1],
        [1, 1, 1, 2, 3, 5, 15, 16, 17],
        [-3, -2, -1, 0, 1, 2, 3],
    ]
    thresholds = [-2**31, 0, 1, 2, 16, 17, 2**31 - 1]
    rng = random.Random(1101)
    for _ in range(150):
        pool = rng.choice(pools)
        k = rng.choice(thresholds)
        counter = lib.subarray_product_counter_new(k)
        if not counter:
            sys.exit("subarray_product_counter_new returned NULL")
        whole = []
        for _ in range(rng.randrange(1, 6)):
            if rng.randrange(4) == 0:
                zeros = rng.randrange(10)
                status = lib.subarray_product_counter_push_zeros(counter, zeros)
                whole += [0] * zeros
            else:
                piece = [rng.choice(pool) for _ in range(rng.randrange(40))]
                status = lib.subarray_product_counter_push(counter, int32_array(piece), len(piece))
                whole += piece
            if status != 0:
                failures.append(f"a push returned {status}")
        expected = literal_count(whole, k)
        streamed = lib.subarray_product_counter_count(counter)
        lib.subarray_product_counter_free(counter)
        exact = lib.subarray_product_count(int32_array(whole), len(whole), k)
        if streamed != expected or exact != expected:
            failures.append(f"K {k}, {whole}: counter {streamed}, array {exact}, literal {expected}")

    for failure in failures[:10]:
        print(failure)
    if failures:
        sys.exit(f"{len(failures)} wrong answers")
    print("the C interface through ctypes agrees with the literal scan")


if __name__ == "__main__":
    main()
