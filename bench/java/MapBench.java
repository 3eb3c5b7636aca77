import com.orx.bramel.quib.injector.ClassLoaderMap;

/**
 * What the rewritten define-class method adds to each definition: one
 * ClassLoaderMap.put and one remove. Prints the nanoseconds per pair, after a
 * warm-up, for distinct names (as definitions have) on one thread.
 */
public class MapBench {
    public static void main(String[] args) {
        int pairs = args.length > 0 ? Integer.parseInt(args[0]) : 2_000_000;
        String[] names = new String[4096];
        for (int i = 0; i < names.length; i++) {
            names[i] = "bench.Class" + i;
        }
        ClassLoader loader = MapBench.class.getClassLoader();
        for (int round = 0; round < 3; round++) {
            long start = System.nanoTime();
            for (int i = 0; i < pairs; i++) {
                String name = names[i & (names.length - 1)];
                ClassLoaderMap.put(name, loader);
                ClassLoaderMap.remove(name);
            }
            long elapsed = System.nanoTime() - start;
            if (round == 2) {
                System.out.printf("put/remove pair: %.0f ns%n", (double) elapsed / pairs);
            }
        }
    }
}
