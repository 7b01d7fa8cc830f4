// Writes log_table.txt: one "input-bits result-bits" pair a line (hex), the
// results from StrictMath.log, which is fdlibm's logarithm. Run once with
//   java tests/tolvane/gen_log_table.java > tests/tolvane/log_table.txt
import java.util.ArrayList;
import java.util.List;

public class gen_log_table {
  public static void main(String[] args) {
    List<Double> xs = new ArrayList<>();
    double[] fixed = {0.0, -0.0, 1.0, -1.0, 2.0, 0.5, Double.MAX_VALUE, Double.MIN_VALUE, Double.MIN_NORMAL,
        Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, Double.NaN, -1e-300, -Double.MAX_VALUE, Math.E,
        Math.sqrt(2.0), Math.sqrt(0.5), 101325.0, 100000.0, 85000.0, 50000.0, 1000.0, 1.0e-10};
    for (double x : fixed) xs.add(x);
    // Near 1: a few ulps either side and the |f| < 2^-20 boundary.
    for (int k = 1; k <= 8; ++k) {
      xs.add(Math.nextUp(k == 1 ? 1.0 : xs.get(xs.size() - 1)));
    }
    double below = 1.0;
    for (int k = 1; k <= 8; ++k) { below = Math.nextDown(below); xs.add(below); }
    for (int e = 10; e <= 30; e += 2) { xs.add(1.0 + Math.scalb(1.0, -e)); xs.add(1.0 - Math.scalb(1.0, -e)); }
    // Scaled near-ones: the small-|f| branch with a non-zero exponent.
    for (int e = -1060; e <= 1000; e += 265) {
      xs.add(Math.scalb(1.0 + 0x1.0p-25, e));
      xs.add(Math.scalb(1.0 - 0x1.0p-27, e));
    }
    // Powers of two across the whole range, normal and subnormal.
    for (int e = -1074; e <= 1023; e += 37) xs.add(Math.scalb(1.0, e));
    // Subnormals with varied mantissas.
    long seed = 0x9e3779b97f4a7c15L;
    for (int i = 0; i < 30; ++i) {
      seed = seed * 6364136223846793005L + 1442695040888963407L;
      xs.add(Double.longBitsToDouble((seed >>> 12) & 0x000fffffffffffffL));
    }
    // Random positive normals over every exponent, and pressures in Pa.
    for (int i = 0; i < 150; ++i) {
      seed = seed * 6364136223846793005L + 1442695040888963407L;
      long bits = (seed >>> 1) & 0x7fffffffffffffffL;
      if (((bits >>> 52) & 0x7ff) == 0x7ff) bits &= ~(1L << 62);
      xs.add(Double.longBitsToDouble(bits));
    }
    for (int i = 0; i < 80; ++i) {
      seed = seed * 6364136223846793005L + 1442695040888963407L;
      xs.add(1.0 + (seed >>> 11) * 0x1.0p-53 * 110000.0);
    }
    // Around the sqrt(2) split of the reduction.
    double r = Math.sqrt(2.0);
    for (int k = 0; k < 4; ++k) { r = Math.nextDown(r); xs.add(r); xs.add(r * 1024.0); }
    for (double x : xs) {
      System.out.printf("%016x %016x%n", Double.doubleToRawLongBits(x), Double.doubleToRawLongBits(StrictMath.log(x)));
    }
  }
}
