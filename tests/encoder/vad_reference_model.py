# Independent Python model of the voice activity detector, used to derive the
# expected values of Vad.MatchesIndependentModelFrameByFrame in vad_test.cpp.
# It is written from the algorithm description, separately from the C++ code,
# with Python's exact integers standing in for the fixed-point primitives.
#
# Usage: python3 vad_reference_model.py FRAME_LENGTH FRAMES SEED
#   FRAMES is a comma-separated list of noise:square:period per frame.
# The test table was produced with SEED 2024, FRAME_LENGTH 160, 240 and 480, and
#   FRAMES = 60:0:2,60:0:2,60:0:2,60:0:2,60:0:2,60:0:2,200:0:2,400:0:2,60:300:40,
#            60:600:40,60:150:6,60:0:2,1000:0:2,60:4000:40,60:800:6,60:30000:4,
#            60:20000:160,0:0:2   (one argument, without spaces)
# Each output line is {activity_q8, {quality_q15 x 4}, tilt_q15}; the last line
# is the final state: noise levels, inverses, smoothed ratios, tail energies,
# splitter states, differentiator state, counter.

M32 = 1 << 32
def s32(x):
    x &= M32 - 1
    return x - M32 if x >= 1 << 31 else x
def s16(x):
    x &= 0xffff
    return x - 0x10000 if x >= 0x8000 else x
def mul_wb(a, b): return (a * s16(b)) >> 16
def mla_wb(c, a, b): return s32(c + mul_wb(a, b))
def mul_ww(a, b): return s32((a * b) >> 16)
def rshift_round(x, n): return ((x >> (n - 1)) + 1) >> 1
def sat16(x): return max(-32768, min(32767, x))
def add_pos_sat(a, b): return min(a + b, 2147483647)
def clz(x):
    x &= M32 - 1
    return 32 - x.bit_length()
def lin2log(x):
    lz = clz(x)
    # 7 bits after the leading one (rotation)
    v = x & (M32 - 1)
    r = 24 - lz
    if r > 0: frac = ((v >> r) | (v << (32 - r))) & 0x7f
    elif r < 0: frac = (v << -r) & 0x7f
    else: frac = v & 0x7f
    return (31 - lz) * 128 + frac + mul_wb(frac * (128 - frac), 179)
def sqrt_approx(x):
    if x <= 0: return 0
    lz = clz(x)
    v = x; r = 24 - lz
    if r > 0: frac = ((v >> r) | (v << (32 - r))) & 0x7f
    elif r < 0: frac = (v << -r) & 0x7f
    else: frac = v & 0x7f
    y = 32768 if lz & 1 else 46214
    y >>= lz >> 1
    return y + mul_wb(y, 213 * frac)
def sigmoid(x):
    slope = [237, 153, 73, 30, 12, 7]
    pos = [16384, 23955, 28861, 31213, 32178, 32548]
    neg = [16384, 8812, 3906, 1554, 589, 219]
    if x < 0:
        x = -x
        if x >= 192: return 0
        return neg[x >> 5] - slope[x >> 5] * (x & 31)
    if x >= 192: return 32767
    return pos[x >> 5] + slope[x >> 5] * (x & 31)

class Vad:
    def __init__(s):
        s.split = [[0, 0], [0, 0], [0, 0]]
        s.tail = [0] * 4
        s.smooth = [25600] * 4
        s.hp = 0
        s.bias = [50, 25, 16, 12]
        s.nl = [100 * b for b in s.bias]
        s.nli = [2147483647 // n for n in s.nl]
        s.counter = 15

def split(inp, st):
    lo, hi = [], []
    for k in range(len(inp) // 2):
        e = inp[2 * k] * 1024; o = inp[2 * k + 1] * 1024
        Y = e - st[0]; X = Y + mul_wb(Y, -24290); a = st[0] + X; st[0] = e + X
        Y = o - st[1]; X = mul_wb(Y, 10788); b = st[1] + X; st[1] = o + X
        lo.append(sat16(rshift_round(b + a, 11))); hi.append(sat16(rshift_round(b - a, 11)))
    return lo, hi

def update_noise(s, en):
    m = 32767 // ((s.counter >> 4) + 1) if s.counter < 1000 else 0
    for b in range(4):
        n = add_pos_sat(en[b], s.bias[b]); inv = 2147483647 // n
        if n > 8 * s.nl[b]: c = 128
        elif n < s.nl[b]: c = 1024
        else: c = mul_wb(mul_ww(inv, s.nl[b]), 2048)
        c = max(c, m)
        s.nli[b] = mla_wb(s.nli[b], inv - s.nli[b], c)
        s.nl[b] = min(2147483647 // s.nli[b], 16777215)
    s.counter += 1

def detect(s, x):
    L = len(x)
    lo, b3 = split(x, s.split[0])
    lo, b2 = split(lo, s.split[1])
    b0, b1 = split(lo, s.split[2])
    d = L // 8
    b0[d - 1] >>= 1; last = b0[d - 1]
    for i in range(d - 1, 0, -1):
        b0[i - 1] >>= 1
        b0[i] = s16(b0[i] - b0[i - 1])
    b0[0] = s16(b0[0] - s.hp); s.hp = last
    en = []
    for b, xb in enumerate([b0, b1, b2, b3]):
        n = len(xb) // 4
        E = s.tail[b]
        for sb in range(4):
            q = sum((v >> 3) ** 2 for v in xb[sb * n:(sb + 1) * n])
            E = add_pos_sat(E, q if sb < 3 else q >> 1)
            if sb == 3: s.tail[b] = q
        en.append(E)
    update_noise(s, en)
    W = [30000, 6000, -12000, -12000]
    ratio = [0] * 4; ssum = 0; t = 0
    for b in range(4):
        r = en[b] - s.nl[b]
        if r > 0:
            ratio[b] = (en[b] * 256) // (s.nl[b] + 1) if en[b] < (1 << 23) else en[b] // ((s.nl[b] >> 8) + 1)
            snr = lin2log(ratio[b]) - 1024
            ssum += snr * snr
            if r < (1 << 20): snr = mul_wb(sqrt_approx(r) * 64, snr)
            t = mla_wb(t, W[b], snr)
        else:
            ratio[b] = 256
    snr_db = s16(3 * sqrt_approx(ssum // 4))
    sa = sigmoid(mul_wb(45000, snr_db) - 128)
    tilt = 2 * sigmoid(t) - 32768
    p = sum((b + 1) * ((en[b] - s.nl[b]) >> 4) for b in range(4))
    if p <= 0: sa >>= 1
    elif p < 32768: sa = mul_wb(32768 + sqrt_approx(p * 32768), sa)
    act = min(sa >> 7, 255)
    c = mul_wb(4096, mul_wb(sa, sa))
    qual = []
    for b in range(4):
        s.smooth[b] = mla_wb(s.smooth[b], ratio[b] - s.smooth[b], c)
        sv = 3 * (lin2log(s.smooth[b]) - 1024)
        qual.append(sigmoid((sv - 2048) >> 4))
    return act, qual, tilt

def rand_next(seed): return s32(907633515 + seed * 196314165)

import sys
L = int(sys.argv[1])
frames = [[int(v) for v in f.split(':')] for f in sys.argv[2].split(',')]
v = Vad(); seed = int(sys.argv[3]); n = 0
for amp, sq, period in frames:
    x = []
    for i in range(L):
        seed = rand_next(seed)
        x.append(sat16((((seed >> 16) * amp) >> 15) + (sq if (n // (period // 2)) % 2 == 0 else -sq)))
        n += 1
    act, q, t = detect(v, x)
    print("{%d, {%d, %d, %d, %d}, %d}," % (act, q[0], q[1], q[2], q[3], t))
print("state " + repr([v.nl, v.nli, v.smooth, v.tail, v.split, v.hp, v.counter]))
