package racer;

import java.util.concurrent.CountDownLatch;

/**
 * Loads race.A and race.B, both included (this class is not), on two threads
 * that start together, under a transformer whose constructor loads race.B
 * (testhooks.RaceTransformer): the first included classes arrive on two
 * threads at once. Prints "race end" when both are done.
 */
public class Main {
    public static void main(String[] args) throws Exception {
        final CountDownLatch start = new CountDownLatch(1);
        Thread[] threads = new Thread[2];
        final String[] names = {"race.A", "race.B"};
        for (int i = 0; i < 2; i++) {
            final String name = names[i];
            threads[i] = new Thread(new Runnable() {
                public void run() {
                    try {
                        start.await();
                        Class.forName(name);
                    } catch (Exception e) {
                        throw new IllegalStateException(e);
                    }
                }
            });
            threads[i].start();
        }
        start.countDown();
        for (Thread thread : threads) {
            thread.join();
        }
        System.out.println("race end");
    }
}
